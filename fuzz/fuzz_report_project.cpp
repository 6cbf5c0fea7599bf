// A report project file's bytes, read for its active report.
#include "report/ReportErrors.h"
#include "report/ReportProjectReader.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

// Only Exception and what derives from it is caught, so any other exception leaves the function
// and ends the fuzzing run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // fromRawData wraps the fuzzer's buffer without copying, so content must not outlive this
    // call.
    const QByteArray content =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        ReportProjectReader::parseActiveReport(content, QStringLiteral("/fuzz/XMLBewohnerListe.rav"));
    } catch (const Exception &) {
    }
    return 0;
}
