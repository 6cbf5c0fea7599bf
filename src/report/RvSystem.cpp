/*
 * Runs reports from definition to output: finds the records, binds the report's fields, lays out a
 * ReportDocument, and sends it to a preview window, the printer or a renderer writing a file.
 * execute is the full run, in that order, with the output choice taken from the preset properties
 * or from the options dialog. Renderers, data connections, open previews and the status window are
 * held through QPointer, so objects deleted elsewhere read as null and are skipped. showStatus
 * creates the status window on demand and closeStatus deletes it; StatusCloser calls closeStatus
 * whenever a run leaves its scope, even through an exception.
 */
#include "report/RvSystem.h"

#include "report/ReportDataSet.h"
#include "report/ReportDefinition.h"
#include "report/ReportDocument.h"
#include "report/ReportErrors.h"
#include "report/ReportLayout.h"
#include "report/ReportPagePainter.h"
#include "report/RvDataSetConnection.h"
#include "report/RvOutputOptionsDialog.h"
#include "report/RvPreviewWindow.h"
#include "report/RvRender.h"
#include "report/RvStatusWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

// The records one run reads: owned keeps a data set loaded from a file alive, and data points into
// it or to a connection's data set, so a Records must outlive every use of data.
struct RvSystem::Records
{
    std::unique_ptr<ReportDataSet> owned; // a data set read from a data file
    const ReportDataSet *data = nullptr;
    QString description; // "the data connection "X"", for messages
};

namespace {

// Closes the status window however the run ends.
class StatusCloser
{
public:
    // Calls the given function from its destructor; since it cannot be copied, each object runs it
    // once.
    explicit StatusCloser(std::function<void()> close) : m_close(std::move(close)) { }
    ~StatusCloser() { m_close(); }
    StatusCloser(const StatusCloser &) = delete;
    StatusCloser &operator=(const StatusCloser &) = delete;

private:
    std::function<void()> m_close;
};

} // namespace

RvSystem::RvSystem(QObject *parent) : QObject(parent)
{
}

RvSystem::~RvSystem()
{
    // A non-modal preview refers to this engine; it must not outlive it.
    for (const QPointer<RvPreviewWindow> &preview : std::as_const(m_openPreviews))
        delete preview.data();
}

void RvSystem::addRenderer(RvRender *renderer)
{
    // Null and already listed renderers are ignored; the check only sees renderers that still
    // exist.
    if (renderer && !renderers().contains(renderer))
        m_renderers.append(renderer);
}

QList<RvRender *> RvSystem::renderers() const
{
    QList<RvRender *> result;
    for (const QPointer<RvRender> &renderer : m_renderers) {
        if (renderer)
            result.append(renderer.data());
    }
    return result;
}

void RvSystem::addDataConnection(RvDataSetConnection *connection)
{
    // Connections are not checked for duplicates; lookup returns the first live one with a
    // matching name.
    if (connection)
        m_connections.append(connection);
}

RvDataSetConnection *RvSystem::dataConnection(const QString &componentName) const
{
    // The match is on objectName; deleted connections are skipped and an unknown name gives
    // nullptr.
    for (const QPointer<RvDataSetConnection> &connection : m_connections) {
        if (connection && connection->objectName() == componentName)
            return connection.data();
    }
    return nullptr;
}

void RvSystem::setDataFileReader(DataFileReader reader)
{
    m_dataFileReader = std::move(reader);
}

void RvSystem::setModalRunner(ModalRunner runner)
{
    m_modalRunner = std::move(runner);
}

int RvSystem::runModal(QDialog &dialog) const
{
    // An installed runner replaces QDialog::exec for every modal dialog of this engine.
    return m_modalRunner ? m_modalRunner(dialog) : dialog.exec();
}

QPrinter &RvSystem::printer()
{
    // Made on first use: asking the print system for its printers can take a while.
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

QString RvSystem::fillParameters(const QString &text, const QMap<QString, QString> &parameters)
{
    // One pass from left to right: a value that holds "{...}" itself is not filled again.
    QString result;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('{'), at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('}'), open + 1);
        // With no closing brace after the next opening one, the rest is copied unchanged, e.g.
        // "Dear {name}, {x" with name=Ann gives "Dear Ann, {x".
        if (close < 0)
            break;
        const QString name = text.mid(open + 1, close - open - 1);
        result += text.mid(at, open - at);
        // An unknown name keeps its braces, so "{y}" stays "{y}". The name runs from the first "{"
        // to the next "}", so "{a{b}" looks up "a{b".
        result += parameters.contains(name) ? parameters.value(name) : text.mid(open, close - open + 1);
        at = close + 1;
    }
    return result + text.mid(at);
}

QString RvSystem::statusText(const QString &format, int page)
{
    QString text = format;
    // Every "%p" becomes the page number, e.g. "Page %p" with 3 gives "Page 3"; the copy is needed
    // because replace works in place.
    return text.replace(QLatin1String("%p"), QString::number(page));
}

RvSystem::Records RvSystem::records(const ReportDefinition &report, const QString &projectPath) const
{
    Records result;
    // A connection's data set is only borrowed. Any other source is taken as a file path, made
    // absolute against the current directory, cleaned, and loaded through the installed reader,
    // with Records owning the result. Each missing piece throws EReportDataError.
    if (report.source == ReportDefinition::Source::Connection) {
        RvDataSetConnection *connection = dataConnection(report.sourceName);
        if (!connection)
            throw EReportDataError(QStringLiteral("The report project \"%1\" takes its records from the data "
                                                  "connection \"%2\", which the report system does not know.")
                                       .arg(projectPath, report.sourceName));
        if (!connection->DataSet())
            throw EReportDataError(
                QStringLiteral("The data connection \"%1\" has no data set.").arg(report.sourceName));
        result.data = connection->DataSet();
        result.description = QStringLiteral("the data connection \"%1\"").arg(report.sourceName);
        return result;
    }
    const QString path = QDir::cleanPath(QFileInfo(report.sourceName).absoluteFilePath());
    if (!m_dataFileReader)
        throw EReportDataError(QStringLiteral("The report project \"%1\" takes its records from the data file "
                                              "\"%2\", but no reader for data files is installed.")
                                   .arg(projectPath, path));
    result.owned = m_dataFileReader(path);
    if (!result.owned)
        throw EReportDataError(QStringLiteral("The data file \"%1\" gave no records.").arg(path));
    result.data = result.owned.get();
    result.description = QStringLiteral("the data file \"%1\"").arg(path);
    return result;
}

void RvSystem::checkReport(const ReportDefinition &report, const QString &projectPath) const
{
    // Only connection reports are checked, so no data file is read here; the field list from
    // binding is not kept.
    if (report.source != ReportDefinition::Source::Connection)
        return;
    const Records found = records(report, projectPath);
    ReportLayout::bindFields(report, *found.data, found.description, projectPath);
}

ReportDocument RvSystem::generate(const ReportDefinition &report, const QString &projectPath)
{
    const Records found = records(report, projectPath);
    return build(report, found, ReportLayout::bindFields(report, *found.data, found.description, projectPath));
}

ReportDocument RvSystem::build(const ReportDefinition &report, const Records &found, const QList<int> &fields)
{
    // A valid ReportDateTime fixes the print time; otherwise the current time is used. Parameters
    // are filled into a copy, leaving the definition untouched.
    const QDateTime printTime = ReportDateTime.isValid() ? ReportDateTime : QDateTime::currentDateTime();
    ReportDefinition filled = report;
    filled.title = fillParameters(report.title, Parameters);
    filled.subtitle = fillParameters(report.subtitle, Parameters);
    return ReportLayout::build(filled, *found.data, fields, printTime,
                               [this](int page) { showStatus(statusText(SystemFiler.StatusFormat, page)); });
}

RvOutputChoice RvSystem::presetChoice() const
{
    RvOutputChoice choice;
    choice.destination = DefaultDest;
    choice.renderer = RenderObject;
    choice.fileName = OutputFileName;
    choice.copies = SystemPrinter.Copies;
    choice.collate = SystemPrinter.Collate;
    choice.duplex = SystemPrinter.Duplex;
    return choice;
}

RvOutputSettings RvSystem::outputSettings()
{
    RvOutputSettings settings;
    settings.title = TitleSetup;
    settings.allowed = SystemSetups;
    settings.renderers = renderers();
    settings.preset = presetChoice();
    settings.printer = [this]() -> QPrinter & { return printer(); };
    settings.runModal = [this](QDialog &dialog) { return runModal(dialog); };
    return settings;
}

void RvSystem::execute(const ReportDefinition &report, const QString &projectPath)
{
    // The records are read and their fields checked before the user is asked
    // anything: a report whose records cannot be had fails at once.
    const Records found = records(report, projectPath);
    const QList<int> fields = ReportLayout::bindFields(report, *found.data, found.description, projectPath);

    RvOutputChoice choice = presetChoice();
    // When setup is allowed, the dialog decides and a cancel ends the run with no output.
    // Otherwise the preset is used as is, and file output without a renderer or file name is
    // refused before any layout.
    if (SystemSetups & ssAllowSetup) {
        RvOutputOptionsDialog dialog(outputSettings(), RvOutputOptionsDialog::Purpose::Run, dialogParent());
        if (runModal(dialog) != QDialog::Accepted)
            return;
        choice = dialog.choice();
    } else if (choice.destination == rdFile && (!choice.renderer || choice.fileName.isEmpty())) {
        throw EReportOutputError(
            QStringLiteral("File output needs a file format (RenderObject) and an output file name."));
    }
    // The chosen copies, collate and duplex are written back, so printDocument and later presets
    // use them.
    SystemPrinter.Copies = choice.copies;
    SystemPrinter.Collate = choice.collate;
    SystemPrinter.Duplex = choice.duplex;

    StatusCloser closer([this] { closeStatus(); });
    // Shared because showPreview takes it that way, and a non-modal preview outlives this call.
    auto doc = std::make_shared<ReportDocument>(build(report, found, fields));
    switch (choice.destination) {
    case rdPreview:
        // Closed before the preview, since a modal preview blocks here and the closer would only
        // act after it is left.
        closeStatus();
        showPreview(std::move(doc));
        break;
    case rdPrinter: printDocument(*doc); break;
    case rdFile: saveDocument(*doc, *choice.renderer, choice.fileName); break;
    }
}

void RvSystem::printDocument(const ReportDocument &doc)
{
    StatusCloser closer([this] { closeStatus(); });
    QPrinter &target = printer();
    target.setDocName(SystemPrinter.Title);
    // Copies below 1 are raised to 1.
    target.setCopyCount(std::max(1, SystemPrinter.Copies));
    target.setCollateCopies(SystemPrinter.Collate);
    target.setDuplex(SystemPrinter.Duplex);
    // Size and orientation one by one: a whole page layout with zero margins is
    // refused by printers with unprintable edges, orientation included. In full-page
    // mode the origin is the paper's corner, where the page model measures from.
    target.setPageSize(doc.pageLayout.pageSize());
    target.setPageOrientation(doc.pageLayout.orientation());
    target.setFullPage(true);
    // Connected code can still change the printer after these settings and before painting starts.
    emit beforePrint(&target);

    QPainter painter;
    if (!painter.begin(&target))
        throw EReportOutputError(QStringLiteral("The printer \"%1\" cannot be used.").arg(target.printerName()));
    // Percentages times UnitsFactor: ScaleX 100 with UnitsFactor 1 leaves the page model unscaled,
    // and 50 halves it. save and restore keep each page's scale from compounding.
    const double scaleX = SystemPrinter.ScaleX / 100.0 * SystemPrinter.UnitsFactor;
    const double scaleY = SystemPrinter.ScaleY / 100.0 * SystemPrinter.UnitsFactor;
    for (int page = 0; page < doc.pageCount(); ++page) {
        // painter.begin starts the first page, so newPage is only called between pages.
        if (page > 0 && !target.newPage())
            throw EReportOutputError(QStringLiteral("The printer \"%1\" failed at page %2.")
                                         .arg(target.printerName(), QString::number(page + 1)));
        showStatus(statusText(SystemPrinter.StatusFormat, page + 1));
        painter.save();
        painter.scale(scaleX, scaleY);
        ReportPagePainter::paint(painter, doc, page);
        painter.restore();
    }
    if (!painter.end() || target.printerState() == QPrinter::Error)
        throw EReportOutputError(QStringLiteral("The printer \"%1\" failed.").arg(target.printerName()));
}

void RvSystem::saveDocument(const ReportDocument &doc, const RvRender &renderer, const QString &fileName)
{
    StatusCloser closer([this] { closeStatus(); });
    // Progress from the renderer shows up in the status through the filer's format.
    renderer.renderToFile(doc, fileName, [this](int page) { showStatus(statusText(SystemFiler.StatusFormat, page)); });
}

void RvSystem::showStatus(const QString &text)
{
    // The window appears only with soShowStatus, but statusChanged is emitted either way.
    if (SystemOptions & soShowStatus) {
        if (!m_statusWindow) {
            m_statusWindow = new RvStatusWindow(dialogParent());
            m_statusWindow->setWindowTitle(TitleStatus);
        }
        m_statusWindow->showStatus(text);
    }
    emit statusChanged(text);
}

void RvSystem::closeStatus()
{
    // Null when no window is open, so repeated calls do nothing; the next showStatus creates a
    // fresh window.
    delete m_statusWindow.data();
}

void RvSystem::showPreview(std::shared_ptr<const ReportDocument> doc)
{
    // A modal preview lives on the stack until it is left. A non-modal one deletes itself on close
    // and is tracked so the destructor can remove any still open.
    if (SystemOptions & soPreviewModal) {
        RvPreviewWindow preview(*this, std::move(doc), dialogParent());
        runModal(preview);
        return;
    }
    auto *preview = new RvPreviewWindow(*this, std::move(doc), dialogParent());
    preview->setAttribute(Qt::WA_DeleteOnClose);
    m_openPreviews.append(preview);
    preview->show();
}

QWidget *RvSystem::dialogParent() const
{
    // This is null when no window of the application is active, so dialogs then open without a
    // parent.
    return QApplication::activeWindow();
}
