/*
 * Describes one output format by a display name and a ';'-separated list of file patterns, and
 * derives suffixes and file dialog filters from those patterns. It writes a rendered document
 * through QSaveFile, so a failed write leaves no partial file at the target. The format-specific
 * drawing is done by render, which renderToFile calls between opening and committing the file.
 */
#include "report/RvRender.h"

#include "platform/FileWriting.h"
#include "report/ReportErrors.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QStringList patterns(const QString &fileExtension)
{
    QStringList result;
    // Example: " *.htm; *.html;" gives "*.htm" and "*.html"; blank parts are dropped.
    for (const QString &part : fileExtension.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString pattern = part.trimmed();
        if (!pattern.isEmpty())
            result.append(pattern);
    }
    return result;
}

QString suffixOf(const QString &pattern)
{
    const qsizetype dot = pattern.lastIndexOf(QLatin1Char('.'));
    // The suffix keeps its dot, so "*.html" gives ".html"; a pattern without a dot gives an empty
    // suffix.
    return dot < 0 ? QString() : pattern.mid(dot);
}

} // namespace

RvRender::RvRender(QString displayName, QString fileExtension, QObject *parent)
    : QObject(parent), DisplayName(std::move(displayName)), FileExtension(std::move(fileExtension))
{
}

QString RvRender::defaultSuffix() const
{
    const QStringList all = patterns(FileExtension);
    return all.isEmpty() ? QString() : suffixOf(all.first());
}

bool RvRender::matchesFileName(const QString &fileName) const
{
    for (const QString &pattern : patterns(FileExtension)) {
        const QString suffix = suffixOf(pattern);
        // Empty suffixes are skipped, since every name ends with an empty string.
        if (!suffix.isEmpty() && fileName.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString RvRender::fileDialogFilter() const
{
    // Example: "Web page" with "*.htm;*.html" becomes "Web page (*.htm *.html)".
    return QStringLiteral("%1 (%2)").arg(DisplayName, patterns(FileExtension).join(QLatin1Char(' ')));
}

void RvRender::renderToFile(const ReportDocument &doc, const QString &fileName, const RvPageProgress &progress) const
{
    const QString path = QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
    // A directory path is rejected up front with its own message, rather than failing later in
    // QSaveFile.
    if (QFileInfo(path).isDir())
        throw EReportOutputError(
            QStringLiteral("The output file \"%1\" cannot be created: it is a directory.").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw EReportOutputError(
            QStringLiteral("The output file \"%1\" cannot be created: %2.").arg(path, file.errorString()));
    // An exception from here on leaves through QSaveFile's destructor, which
    // removes the temporary file.
    render(doc, file, progress);
    // flushToDisk must succeed before commit renames the temporary file onto the target; if either
    // fails, this throws and the temporary file is discarded.
    if (!platform::flushToDisk(file) || !file.commit())
        throw EReportOutputError(
            QStringLiteral("The output file \"%1\" cannot be written: %2.").arg(path, file.errorString()));
}
