/*
 * Builds a modal dialog in which the user picks where a report goes (preview, printer or file),
 * with copy, collate and duplex settings and a file format and name. The constructor builds the
 * groups, preselect then applies the preset, and only afterwards are the signals wired; a final
 * updateState decides which controls and whether OK are enabled. The allowed flags of the settings
 * decide which destinations and printer options can be used. Each entry of the format box maps by
 * index to the renderer at the same position in the settings' list. The caller reads the result
 * with choice() once the dialog is accepted.
 */
#include "report/RvOutputOptionsDialog.h"

#include "platform/ErrorBox.h"
#include "report/RvRender.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

RvOutputOptionsDialog::RvOutputOptionsDialog(RvOutputSettings settings, Purpose purpose, QWidget *parent)
    : QDialog(parent), m_settings(std::move(settings)), m_purpose(purpose)
{
    // A save dialog has a fixed caption; only a run's caption comes from the settings.
    setWindowTitle(purpose == Purpose::Run ? m_settings.title : QStringLiteral("Save Report"));
    setModal(true);

    auto *top = new QHBoxLayout;
    top->addWidget(createDestinationGroup());
    top->addWidget(createPrinterGroup(), 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(createFileGroup());
    layout->addLayout(createButtons());
    // A save dialog only writes files, so its destination and printer groups are hidden; preselect
    // then checks the file button.
    if (purpose == Purpose::Save) {
        m_destinationGroup->hide();
        m_printerGroup->hide();
    }
    // preselect runs before the connections below, so setting the preset format and name fires no
    // formatChanged or updateState; updateState is called once at the end instead.
    preselect();

    // The extension label follows the new format first; formatChanged may then rename the file and
    // refreshes the OK state.
    connect(m_format, &QComboBox::currentIndexChanged, this, [this] {
        showExtension();
        formatChanged();
    });
    // toggled fires for the button turned off as well as the one turned on, so updateState may run
    // twice per click.
    for (QRadioButton *button : {m_preview, m_printer, m_file})
        connect(button, &QRadioButton::toggled, this, &RvOutputOptionsDialog::updateState);
    connect(m_fileName, &QLineEdit::textChanged, this, &RvOutputOptionsDialog::updateState);
    connect(m_browse, &QPushButton::clicked, this, platform::guarded([this] { browse(); }));
    connect(m_printerSetup, &QPushButton::clicked, this, platform::guarded([this] { printerSetup(); }));
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    updateState();
}

QGroupBox *RvOutputOptionsDialog::createDestinationGroup()
{
    const RvSystemSetups allowed = m_settings.allowed;
    m_destinationGroup = new QGroupBox(QStringLiteral("Destination"), this);
    m_preview = new QRadioButton(QStringLiteral("Pre&view"), m_destinationGroup);
    m_printer = new QRadioButton(QStringLiteral("&Printer"), m_destinationGroup);
    m_file = new QRadioButton(QStringLiteral("&File"), m_destinationGroup);
    m_preview->setObjectName(QStringLiteral("previewButton"));
    m_printer->setObjectName(QStringLiteral("printerButton"));
    m_file->setObjectName(QStringLiteral("fileButton"));
    auto *destinationLayout = new QVBoxLayout(m_destinationGroup);
    destinationLayout->addWidget(m_preview);
    destinationLayout->addWidget(m_printer);
    destinationLayout->addWidget(m_file);
    // A destination that is not allowed stays visible but disabled; preselect avoids checking it
    // where it can.
    m_preview->setEnabled(allowed & ssAllowDestPreview);
    m_printer->setEnabled(allowed & ssAllowDestPrinter);
    m_file->setEnabled(allowed & ssAllowDestFile);
    return m_destinationGroup;
}

QGroupBox *RvOutputOptionsDialog::createPrinterGroup()
{
    const RvOutputChoice &preset = m_settings.preset;
    m_printerGroup = new QGroupBox(QStringLiteral("Printer"), this);
    m_copies = new QSpinBox(m_printerGroup);
    m_copies->setObjectName(QStringLiteral("copiesBox"));
    m_copies->setRange(1, 999);
    // The preset copy count is clamped into the spin box's range, so 0 shows as 1 and 1500 as 999.
    m_copies->setValue(std::clamp(preset.copies, 1, 999));
    m_collate = new QCheckBox(QStringLiteral("C&ollate"), m_printerGroup);
    m_collate->setObjectName(QStringLiteral("collateBox"));
    m_collate->setChecked(preset.collate);
    m_duplex = new QComboBox(m_printerGroup);
    m_duplex->setObjectName(QStringLiteral("duplexBox"));
    // Each duplex item stores its QPrinter mode as int data, which choice() and printerSetup
    // convert back to a DuplexMode.
    m_duplex->addItem(QStringLiteral("None"), int(QPrinter::DuplexNone));
    m_duplex->addItem(QStringLiteral("Long side"), int(QPrinter::DuplexLongSide));
    m_duplex->addItem(QStringLiteral("Short side"), int(QPrinter::DuplexShortSide));
    // A preset mode with no item, such as DuplexAuto, makes findData return -1, so the first item,
    // None, is selected.
    m_duplex->setCurrentIndex(std::max(0, m_duplex->findData(int(preset.duplex))));
    m_printerSetup = new QPushButton(QStringLiteral("Printer &Setup..."), m_printerGroup);
    m_printerSetup->setObjectName(QStringLiteral("printerSetupButton"));
    auto *printerLayout = new QFormLayout(m_printerGroup);
    printerLayout->addRow(QStringLiteral("&Copies:"), m_copies);
    printerLayout->addRow(QString(), m_collate);
    printerLayout->addRow(QStringLiteral("&Duplex:"), m_duplex);
    printerLayout->addRow(QString(), m_printerSetup);
    return m_printerGroup;
}

QGroupBox *RvOutputOptionsDialog::createFileGroup()
{
    m_fileGroup = new QGroupBox(QStringLiteral("File"), this);
    m_format = new QComboBox(m_fileGroup);
    m_format->setObjectName(QStringLiteral("formatBox"));
    // Items are added in the renderers' order, so a combo index is also an index into the
    // renderers list, which currentRenderer relies on.
    for (RvRender *renderer : m_settings.renderers)
        m_format->addItem(renderer->DisplayName);
    m_extension = new QLabel(m_fileGroup);
    m_fileName = new QLineEdit(m_fileGroup);
    m_fileName->setObjectName(QStringLiteral("fileNameEdit"));
    m_fileName->setMinimumWidth(280);
    m_browse = new QPushButton(QStringLiteral("&Browse..."), m_fileGroup);
    m_browse->setObjectName(QStringLiteral("browseButton"));
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(m_fileName, 1);
    nameRow->addWidget(m_browse);
    auto *formatRow = new QHBoxLayout;
    formatRow->addWidget(m_format, 1);
    formatRow->addWidget(m_extension);
    // Rows holding a layout get no buddy of their own; without one the "&" would show.
    auto *formatLabel = new QLabel(QStringLiteral("Fo&rmat:"), m_fileGroup);
    formatLabel->setBuddy(m_format);
    auto *nameLabel = new QLabel(QStringLiteral("File &name:"), m_fileGroup);
    nameLabel->setBuddy(m_fileName);
    auto *fileLayout = new QFormLayout(m_fileGroup);
    fileLayout->addRow(formatLabel, formatRow);
    fileLayout->addRow(nameLabel, nameRow);
    return m_fileGroup;
}

// Buttons of its own rather than a button box's standard ones, whose texts an
// installed translator would change.
QLayout *RvOutputOptionsDialog::createButtons()
{
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    // As the default button, OK takes Enter, but only while updateState keeps it enabled.
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_ok);
    row->addWidget(m_cancel);
    return row;
}

// The preset destination when allowed, else the first allowed one; a save
// dialog always writes a file. Then the preset format and file name.
void RvOutputOptionsDialog::preselect()
{
    const RvOutputChoice &preset = m_settings.preset;
    const bool run = m_purpose == Purpose::Run;
    QRadioButton *checked = m_preview;
    if (preset.destination == rdPrinter)
        checked = m_printer;
    else if (preset.destination == rdFile)
        checked = m_file;
    // Example: a run preset to printer with the printer not allowed but preview allowed checks
    // preview; if none of the three is enabled, the file button is picked here but left unchecked
    // below.
    if (!run)
        checked = m_file;
    else if (!checked->isEnabled())
        checked = m_preview->isEnabled() ? m_preview : m_printer->isEnabled() ? m_printer : m_file;
    // A disabled button is never checked in a run, so no destination may be checked and
    // updateState then disables OK; a save dialog checks the file button regardless.
    if (checked->isEnabled() || !run)
        checked->setChecked(true);

    // A preset renderer that is null or not in the list gives -1 and selects the first format;
    // with no renderers at all the index stays -1.
    const qsizetype presetFormat = m_settings.renderers.indexOf(preset.renderer);
    m_format->setCurrentIndex(presetFormat >= 0 ? int(presetFormat) : 0);
    m_fileName->setText(preset.fileName);
    showExtension();
}

void RvOutputOptionsDialog::showExtension()
{
    const RvRender *renderer = currentRenderer();
    m_extension->setText(renderer ? renderer->FileExtension : QString());
}

int RvOutputOptionsDialog::runModal(QDialog &dialog) const
{
    // A runner set in the settings replaces QDialog::exec for the file and print dialogs opened
    // from here.
    return m_settings.runModal ? m_settings.runModal(dialog) : dialog.exec();
}

RvRender *RvOutputOptionsDialog::currentRenderer() const
{
    const int index = m_format->currentIndex();
    // An empty format box reports index -1, which yields null rather than an out-of-range access.
    return index >= 0 && index < m_settings.renderers.size() ? m_settings.renderers.at(index) : nullptr;
}

bool RvOutputOptionsDialog::selectFormat(const QString &displayName)
{
    // Only a whole display name matches; with no match the format stays as it is and false is
    // returned.
    const int index = m_format->findText(displayName, Qt::MatchExactly);
    if (index < 0)
        return false;
    m_format->setCurrentIndex(index);
    return true;
}

RvOutputChoice RvOutputOptionsDialog::choice() const
{
    RvOutputChoice result;
    // Preview is the result whenever neither printer nor file is checked, including when no button
    // is checked at all.
    result.destination = m_printer->isChecked() ? rdPrinter : m_file->isChecked() ? rdFile : rdPreview;
    result.renderer = currentRenderer();
    result.copies = m_copies->value();
    result.collate = m_collate->isChecked();
    result.duplex = QPrinter::DuplexMode(m_duplex->currentData().toInt());
    // A blank name leaves fileName empty, which saveReport in the preview treats as nothing to
    // save.
    const QString typed = m_fileName->text().trimmed();
    if (!typed.isEmpty()) {
        QString name = typed;
        // Example: with a first pattern of "*.pdf", typing "out" gives "out.pdf", while "out.PDF"
        // is kept because matchesFileName ignores case.
        if (result.renderer && !result.renderer->matchesFileName(name))
            name += result.renderer->defaultSuffix();
        // A relative name is resolved against the current working directory and normalised, so "."
        // and ".." parts disappear.
        result.fileName = QDir::cleanPath(QFileInfo(name).absoluteFilePath());
    }
    return result;
}

void RvOutputOptionsDialog::updateState()
{
    const RvSystemSetups allowed = m_settings.allowed;
    const bool toFile = m_file->isChecked();
    // Preview counts as paper output with the printer, so copies, collate and duplex stay editable
    // when previewing.
    const bool toPaper = m_preview->isChecked() || m_printer->isChecked();
    m_copies->setEnabled(toPaper && (allowed & ssAllowCopies));
    m_collate->setEnabled(toPaper && (allowed & ssAllowCollate));
    m_duplex->setEnabled(toPaper && (allowed & ssAllowDuplex));
    // Printer setup also needs the settings to supply a printer callback, since printerSetup calls
    // it unconditionally.
    m_printerSetup->setEnabled(toPaper && (allowed & ssAllowPrinterSetup) && m_settings.printer);
    m_fileGroup->setEnabled(toFile);
    // OK needs preview or printer, or a file destination with a format and a non-blank name.
    const bool complete = toPaper || (toFile && currentRenderer() && !m_fileName->text().trimmed().isEmpty());
    m_ok->setEnabled(complete);
}

// A file name that ends in another format's suffix follows the new format.
void RvOutputOptionsDialog::formatChanged()
{
    const RvRender *renderer = currentRenderer();
    const QString name = m_fileName->text().trimmed();
    // Example: with "*.pdf" and "*.txt" formats, switching to text while the name is "a.b.pdf"
    // gives "a.b.txt"; a name matching no format, like "notes", is left alone.
    if (renderer && !name.isEmpty() && !renderer->matchesFileName(name)) {
        for (const RvRender *other : m_settings.renderers) {
            if (other != renderer && other->matchesFileName(name)) {
                const QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
                m_fileName->setText(base + renderer->defaultSuffix());
                break;
            }
        }
    }
    // Called even when the name is unchanged, because a format change alone can change whether OK
    // is enabled.
    updateState();
}

void RvOutputOptionsDialog::browse()
{
    QFileDialog dialog(this, QStringLiteral("Save Report As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList filters;
    for (const RvRender *renderer : m_settings.renderers)
        filters.append(renderer->fileDialogFilter());
    dialog.setNameFilters(filters);
    if (const RvRender *renderer = currentRenderer()) {
        dialog.selectNameFilter(renderer->fileDialogFilter());
        // defaultSuffix includes the dot while setDefaultSuffix expects none, hence mid(1); a
        // renderer without patterns gives no default suffix.
        dialog.setDefaultSuffix(renderer->defaultSuffix().mid(1));
    }
    if (!m_fileName->text().trimmed().isEmpty())
        dialog.selectFile(m_fileName->text().trimmed());
    // A cancelled dialog leaves both format and name untouched.
    if (runModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
    // Switching the format first lets formatChanged run on the old name; the chosen file name then
    // overwrites whatever it set.
    if (chosen >= 0)
        m_format->setCurrentIndex(int(chosen));
    // The name is shown with native separators; choice() makes it absolute only when read.
    m_fileName->setText(QDir::toNativeSeparators(dialog.selectedFiles().first()));
}

void RvOutputOptionsDialog::printerSetup()
{
    // The current copies, collate and duplex values are pushed into the shared printer first, so
    // the print dialog opens with them.
    QPrinter &printer = m_settings.printer();
    printer.setCopyCount(m_copies->value());
    printer.setCollateCopies(m_collate->isChecked());
    printer.setDuplex(QPrinter::DuplexMode(m_duplex->currentData().toInt()));
    QPrintDialog dialog(&printer, this);
    if (runModal(dialog) != QDialog::Accepted)
        return;
    // Only when the print dialog is accepted are the printer's values read back, clamped and
    // mapped as in createPrinterGroup.
    m_copies->setValue(std::clamp(printer.copyCount(), 1, 999));
    m_collate->setChecked(printer.collateCopies());
    m_duplex->setCurrentIndex(std::max(0, m_duplex->findData(int(printer.duplex()))));
}
