// Writes a realistic 250-item laundry list from XMLWaescheListe.rav (and the
// wearer list from XMLBewohnerListe.rav) in every file format into a folder, to look at,
// with pictures of the output-options dialog and the preview.
//   report_sample <folder> [records]
// The print date is fixed, so the files of two runs compare byte for byte.
#include "bench/report/LaundrySample.h"
#include "report/ReportDocument.h"
#include "report/RvDataSetConnection.h"
#include "report/RvOutputOptionsDialog.h"
#include "report/RvPreviewWindow.h"
#include "report/RvProject.h"
#include "report/RvRenderHTML.h"
#include "report/RvRenderPDF.h"
#include "report/RvRenderRTF.h"
#include "report/RvRenderText.h"
#include "report/RvSystem.h"

#include <QApplication>
#include <QDir>
#include <cstdio>

// Renders three projects, each in all four file formats, into the folder. It then registers the
// renderers with the engine and saves pictures of the output-options dialog and the preview.
int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/report_sample");
    const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 250;
    // mkpath also creates missing parent folders.
    QDir().mkpath(folder);
    try {
        ReportTable items = laundrySample(count);
        // Reuses the items' 15 field names, but each wearer record gets six values. For i = 1
        // these are columns 1 to 3 of item 1, room "2.11" (1 + 1 % 3 = 2, 10 + 1 % 25 = 11),
        // column 10, and Wohnbereich B. There are at most 60 wearers.
        ReportTable wearers(items.fieldNames());
        for (int i = 0; i < std::min(count, 60); ++i)
            wearers.appendRecord({items.value(i, 1), items.value(i, 2), items.value(i, 3),
                                  QStringLiteral("%1.%2").arg(1 + i % 3).arg(10 + i % 25), items.value(i, 10),
                                  QStringLiteral("Wohnbereich %1").arg(QChar(u'A' + i % 4))});
        RvSystem engine;
        engine.ReportDateTime = QDateTime(QDate(2024, 3, 1), QTime(8, 30));
        RvDataSetConnection connection(QStringLiteral("RvDataSetConnectionPlivora"));
        engine.addDataConnection(&connection);
        RvRenderPDF pdf;
        RvRenderHTML html;
        RvRenderRTF rtf;
        RvRenderText text;
        // Each renderer writes the same document, adding its own defaultSuffix to the shared base
        // name.
        const RvRender *renderers[] = {&pdf, &html, &rtf, &text};
        const struct
        {
            const char *project;
            ReportTable *data;
        } runs[] = {
            {"XMLWaescheListe.rav", &items}, {"XMLBewohnerListe.rav", &wearers}, {"XMLWaschVGListe.rav", &items}};
        for (const auto &run : runs) {
            // One connection serves every run, so its data set is switched before each project is
            // opened and generated.
            connection.setDataSet(run.data);
            RvProject project;
            project.setEngine(&engine);
            project.setProjectFile(QStringLiteral(PLIVORA_REPORT_RESOURCES "/") + QLatin1String(run.project));
            project.Open();
            const ReportDocument doc = engine.generate(project.activeReport(), project.openedPath());
            // For example, folder/XMLWaescheListe, to which each renderer adds its suffix.
            const QString base = QDir(folder).filePath(QFileInfo(QLatin1String(run.project)).completeBaseName());
            for (const RvRender *renderer : renderers)
                renderer->renderToFile(doc, base + renderer->defaultSuffix());
            std::printf("%s: %d pages\n", run.project, doc.pageCount());
        }

        // The renderers are registered only here, after the file loop, ahead of the dialog and
        // preview that take the engine's settings.
        engine.TitlePreview = QStringLiteral("Kelvaro3");
        engine.addRenderer(&pdf);
        engine.addRenderer(&html);
        engine.addRenderer(&rtf);
        engine.addRenderer(&text);
        RvOutputOptionsDialog options(engine.outputSettings(), RvOutputOptionsDialog::Purpose::Run);
        options.show();
        // grab() paints the shown widget into a pixmap, which is saved as a PNG.
        options.grab().save(QDir(folder).filePath("OutputOptions.png"));
        // Points the connection back at items for the preview's wash list.
        connection.setDataSet(&items);
        RvProject project;
        project.setEngine(&engine);
        project.setProjectFile(QStringLiteral(PLIVORA_REPORT_RESOURCES "/XMLWaescheListe.rav"));
        project.Open();
        // Held in a shared_ptr because the preview takes the document that way.
        auto doc = std::make_shared<ReportDocument>(engine.generate(project.activeReport(), project.openedPath()));
        RvPreviewWindow preview(engine, doc);
        // A normal window state with a fixed size gives the picture a known 1280 by 800 size.
        preview.setWindowState(Qt::WindowNoState);
        preview.resize(1280, 800);
        preview.show();
        preview.grab().save(QDir(folder).filePath("Preview.png"));
    } catch (const std::exception &error) {
        // An exception from any step prints its message and exits with 1.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
