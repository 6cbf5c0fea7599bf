/*
 * Wires the print data set, both data connections, the four file renderers and the report project
 * into one report system, and runs reports through it. printGrid fills and saves the print data
 * set from a grid and then calls Ausdrucken. printTable instead lends a caller's table to the
 * evaluations' connection for one run. Ausdrucken opens the project, sets up a preview job,
 * executes it and closes it, then restores the working directory that the run may have changed.
 */
#include "output/PrintComponents.h"

#include <QDir>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>

const ListPrint PrintComponents::bewohner{QStringLiteral("./Bewohner.xml"), QStringLiteral("Bewohner.xml"),
                                          QStringLiteral("Bewohner"), QStringLiteral("XMLBewohnerListe")};
const ListPrint PrintComponents::waesche{QStringLiteral("./Waesche.xml"), QStringLiteral("Waesche.xml"),
                                         QStringLiteral("Waesche"), QStringLiteral("XMLWaescheListe.rav")};
const ListPrint PrintComponents::waschVG{QStringLiteral("./WaschVG.xml"), QStringLiteral("WaschVG.xml"),
                                         QStringLiteral("WaschVG"), QStringLiteral("XMLWaschVGListe.rav")};

// The print data set as the report engine reads it: while it is closed it
// still names its fields but holds no record.
class PrintComponents::DataSetView : public ReportDataSet
{
public:
    explicit DataSetView(const TClientDataSet &dataSet) : m_dataSet(dataSet) { }

    QStringList fieldNames() const override
    {
        QStringList names;
        for (int i = 0; i < m_dataSet.fieldCount(); ++i)
            names << m_dataSet.field(i).FieldName;
        return names;
    }
    // A closed data set reports no records, so the engine reads none from it while it still sees
    // the field names.
    int recordCount() const override { return m_dataSet.Active() ? m_dataSet.RecordCount() : 0; }
    QString value(int record, int field) const override { return m_dataSet.value(record, field); }

private:
    const TClientDataSet &m_dataSet;
};

// The view only stores a reference to ClientDataSet, which is declared before m_dataSetView and so
// is already built; the fields are added to it afterwards.
PrintComponents::PrintComponents() : m_dataSetView(std::make_unique<DataSetView>(ClientDataSet))
{
    const std::array<TStringField *, 15> fields = addPrintFields(ClientDataSet);
    std::copy(fields.begin(), fields.end(), ClientDataSetFields);
    ClientDataSet.FileName = QStringLiteral("./TestBase.xml");

    // Both connections are registered once here; the evaluations' connection stays empty until
    // printTable lends it a table.
    RvDataSetConnectionPlivora.setDataSet(m_dataSetView.get());
    RvSystem.addDataConnection(&RvDataSetConnectionPlivora);
    RvSystem.addDataConnection(&RvDataSetConnectionAuswertung);
    for (RvRender *renderer :
         std::initializer_list<RvRender *>{&RvRenderHTML1, &RvRenderPDF1, &RvRenderRTF1, &RvRenderText1})
        RvSystem.addRenderer(renderer);
    RvSystem.TitlePreview = QStringLiteral("Report Preview");
    RvProject.setEngine(&RvSystem);
}

PrintComponents::~PrintComponents() = default;

void PrintComponents::printGrid(const StringGridModel &grid, const ListPrint &list)
{
    copyGridToDataSet(ClientDataSet, grid, list.dataSetFileName, list.dataFile);
    // Always one copy; the project name is also the project file that Ausdrucken loads.
    Ausdrucken(list.label, 1, list.projectName);
}

void PrintComponents::printTable(ReportDataSet &table, const QString &projectName,
                                 const QMap<QString, QString> &parameters)
{
    RvDataSetConnectionAuswertung.setDataSet(&table);
    RvSystem.Parameters = parameters;
    // The table belongs to the caller, so the connection and the parameters are cleared after the
    // run, whether it succeeds or throws, leaving no pointer to the table for the next print.
    const auto release = [this] {
        RvDataSetConnectionAuswertung.setDataSet(nullptr);
        RvSystem.Parameters.clear();
    };
    try {
        Ausdrucken(projectName, 1, projectName);
    } catch (...) {
        release();
        throw;
    }
    release();
}

void PrintComponents::Ausdrucken(const QString &DruckBezeichnung, int AnzahlKopien, const QString &FileName)
{
    Q_UNUSED(DruckBezeichnung) // the job is titled by the project name
    const QString workingDirectory = QDir::currentPath();
    auto restoreWorkingDirectory = [&] {
        if (!QDir::setCurrent(workingDirectory))
            throw EInOutError(
                QStringLiteral("E/A-Fehler: Das Arbeitsverzeichnis \"%1\" kann nicht wiederhergestellt werden")
                    .arg(QDir::toNativeSeparators(workingDirectory)));
    };

    if (!FileName.isEmpty())
        RvProject.setProjectFile(FileName);
    AktuellerDrucker = GetDefaultPrinter();
    // With fewer than one copy no report runs, but the working directory is still restored below.
    if (AnzahlKopien >= 1) {
        RvSystem.DefaultDest = rdPreview;
        try {
            RvProject.Open();
            RvSystem.SystemPrinter.Copies = AnzahlKopien;
            RvSystem.TitlePreview = QStringLiteral("Kelvaro3");
            RvSystem.SystemPreview.FormState = Qt::WindowMaximized;
            RvSystem.SystemPrinter.Title = FileName.isEmpty() ? QStringLiteral("Tavolex_") : FileName;
            // Renderer and output file are reset on each run, so settings from an earlier run on
            // this long-lived system do not carry over to the preview.
            RvSystem.RenderObject = nullptr;
            RvSystem.OutputFileName.clear();
            RvProject.Execute();
        } catch (...) {
            // A failed run must not leave its project open or the working
            // directory where a file dialog took it: the next print would run
            // this project again and write its files elsewhere.
            RvProject.Close();
            // The result is ignored here so that the run's own exception is the one that
            // propagates.
            QDir::setCurrent(workingDirectory);
            throw;
        }
        RvProject.Close();
    }
    // Only on this path does a failed restore raise EInOutError.
    restoreWorkingDirectory();
}

QString PrintComponents::GetDefaultPrinter() const
{
    return QPrinterInfo::defaultPrinterName().left(254);
}

void PrintComponents::RvSystemBeforePrint(QPrinter *printer)
{
    // Filled on demand, so the hook also works before any Ausdrucken; the printer is renamed only
    // when there is a printer and a name.
    if (AktuellerDrucker.isEmpty())
        AktuellerDrucker = GetDefaultPrinter();
    if (printer && !AktuellerDrucker.isEmpty())
        printer->setPrinterName(AktuellerDrucker);
}
