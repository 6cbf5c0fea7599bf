/*
 * The login window: it builds the customer-number and password fields and the Ende and Login
 * buttons, reads the web server's address and the loading settings from config.ini when shown, and
 * sends the login request asynchronously. While a request is out, m_attempting, a wait cursor and
 * a disabled Login button block a second attempt. Each path through loginAnswered reaches
 * endAttempt, directly, through failed, or once the data window emits showFinished. Each outcome's
 * text goes onto the Login button.
 */
#include "app/UPlivora.h"

#include "app/LoginOutcome.h"

#include "contract/ChunkSize.h"
#include "platform/ErrorBox.h"
#include "platform/IniFile.h"
#include "dataview/widgets/TLabeledEdit.h"
#include "dataview/UPlivoraDaten.h"
#include "exchange/XmlDocument.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

TFPlivora *FPlivora = nullptr;

namespace {

QFont fontOf(const QString &family, int pixelHeight)
{
    QFont font(family);
    font.setPixelSize(pixelHeight);
    return font;
}

TLabeledEdit *makeLoginEdit(QWidget *parent, const QString &label, int left, int width)
{
    auto *edit = new TLabeledEdit(parent);
    edit->setLabelCaption(label);
    edit->setFont(fontOf(QStringLiteral("Tahoma"), 19));
    edit->label()->setFont(edit->font()); // label and text alike
    edit->setFlat(true);
    // The login edits share top 193 and height 24; only the left edge and the width differ.
    edit->setGeometry(left, 193, width, 24);
    return edit;
}

QPushButton *makeBigButton(QWidget *parent, const QString &caption, const QFont &font, QRect geometry)
{
    auto *button = new QPushButton(caption, parent);
    button->setFont(font);
    button->setGeometry(geometry);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

TFPlivora::TFPlivora(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Plivora"));
    setFont(fontOf(QStringLiteral("Tahoma"), 11));
    resize(797, 486);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    KDNummer = makeLoginEdit(this, QStringLiteral("Kundennummer"), 230, 139);
    PW = makeLoginEdit(this, QStringLiteral("Passwort"), 446, 96);
    PW->setPasswordStars(true);
    BitBtnEnde = makeBigButton(this, QStringLiteral("Ende"), fontOf(QStringLiteral("Arial"), 27), {27, 438, 138, 40});
    BitBtnLogin =
        makeBigButton(this, QStringLiteral("Login"), fontOf(QStringLiteral("Tahoma"), 27), {328, 248, 121, 41});
    BitBtnLogin->setDefault(true);
    QWidget::setTabOrder(KDNummer, PW);
    QWidget::setTabOrder(PW, BitBtnEnde);
    QWidget::setTabOrder(BitBtnEnde, BitBtnLogin);

    using platform::guarded;
    connect(BitBtnEnde, &QPushButton::clicked, this, guarded([this] { BitBtnEndeClick(); }));
    connect(BitBtnLogin, &QPushButton::clicked, this, guarded([this] { BitBtnLoginClick(); }));
    // "Login" is the default button: Enter in either field presses it.
    for (TLabeledEdit *edit : {KDNummer, PW})
        connect(edit, &QLineEdit::returnPressed, BitBtnLogin, &QPushButton::click);
}

TFPlivora::~TFPlivora()
{
    // Clears the global only when it still points at this window, so destroying some other
    // instance leaves it alone.
    if (FPlivora == this)
        FPlivora = nullptr;
}

void TFPlivora::FormShow()
{
    // A relative path, resolved against the process's working directory.
    IniFile = QStringLiteral("./config.ini");
    // Each FormShow replaces the reader; the unique_ptr destroys the previous one.
    IniDat = std::make_unique<::IniFile>(IniFile);
    IPWebServer =
        IniDat->readString(QStringLiteral("Global"), QStringLiteral("IPWebServer"), QStringLiteral("127.0.0.1"));
    PortWebServer =
        IniDat->readString(QStringLiteral("Global"), QStringLiteral("PortWebServer"), QStringLiteral("8080"));
    // The empty default lets a missing key reach loadIntervalOf as empty text, giving 500.
    LadeIntervall = loadIntervalOf(IniDat->readString(QStringLiteral("Global"), QStringLiteral("LadeIntervall"), {}));
    ZeilenJeAbruf = rowsPerRequestOf(IniDat->readString(QStringLiteral("Global"), QStringLiteral("ZeilenJeAbruf"), {}));
    // The data window may not exist yet; then the interval is only stored in LadeIntervall.
    if (FPlivoraDaten)
        FPlivoraDaten->setLoadInterval(LadeIntervall);
}

int loadIntervalOf(const QString &text)
{
    constexpr int standard = 500;
    // At most five characters keeps toInt inside int range: "99999" passes here and gives 500
    // below, while the six-character "000123" gives 500 too.
    if (text.isEmpty() || text.size() > 5)
        return standard;
    // Only ASCII digits pass, so signs, spaces or "1e3" give 500.
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return standard;
    const int value = text.toInt();
    // Zero is accepted as an interval.
    return value <= 60000 ? value : standard;
}

int rowsPerRequestOf(const QString &text)
{
    constexpr int standard = contract::standardChunkRows;
    if (text.isEmpty())
        return standard;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return standard;
    // A long run of digits is a large number, not a mistake.
    const int value = text.size() > 9 ? contract::maxChunkRowsAsked : text.toInt();
    // Clamped both ways: "3" gives 10, "7000" gives 5000, and the ten digits "1234567890" give
    // 5000 without calling toInt.
    return std::clamp(value, standard, contract::maxChunkRowsAsked);
}

void TFPlivora::BitBtnEndeClick()
{
    // Closing leads to closeEvent, which quits the application.
    close();
}

void TFPlivora::BitBtnLoginClick()
{
    // The answer comes back later; meanwhile the window paints and the
    // hourglass and a disabled "Login" say that an attempt is under way.
    if (m_attempting)
        return;
    m_attempting = true;
    // Override cursors stack, so this one must be matched by exactly one restore in endAttempt;
    // the m_attempting guard keeps them paired.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    BitBtnLogin->setEnabled(false);
    IdHTTPPlivora.Request.setContentType(QStringLiteral("text/html"));
    // Captured by value in the reply callback, so it stays valid after this method returns.
    auto failed = [this] {
        platform::showMessage(QMessageBox::Critical, QStringLiteral("Fehler"), QStringLiteral("Login error"));
        endAttempt();
    };
    try {
        KDNummerPub = KDNummer->text();
        PWPub = PW->text();
        IdHTTPPlivora.GetReplyAsync(loginUrl(), this,
                                    [this, failed](const TIdHTTPReply &reply, std::exception_ptr error) {
                                        // reply and error are captured by reference and are valid
                                        // only during this callback.
                                        platform::runGuarded([&] { loginAnswered(reply, error, failed); });
                                    });
    } catch (const std::exception &) {
        // Only a synchronous throw while starting the request lands here.
        tellOutcome(app::failedLoginText(std::current_exception(), IPWebServer, PortWebServer));
        failed();
    }
}

void TFPlivora::loginAnswered(const TIdHTTPReply &reply, std::exception_ptr error, const std::function<void()> &failed)
{
    if (error) {
        tellOutcome(app::failedLoginText(error, IPWebServer, PortWebServer));
        failed();
        return;
    }
    // With an empty body the status decides: 204 gives the empty-reply text, 401 "abgelehnt
    // (401)".
    if (reply.body.isEmpty()) {
        // A refused login shows no message; the button's tooltip says why.
        tellOutcome(reply.status >= 200 && reply.status <= 299
                        ? app::emptyLoginReplyText()
                        : app::refusedLoginText(reply.status, IdHTTPPlivora.lastRetryAfter()));
        endAttempt();
        return;
    }
    try {
        // Parsed only to check that the body is XML; the document is discarded.
        XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
        document.LoadFromXML(reply.body);
    } catch (const std::exception &) {
        tellOutcome(app::malformedLoginReplyText());
        // Unlike an empty body, malformed XML also shows the message box.
        failed();
        return;
    }
    // Clears any text left by an earlier attempt.
    tellOutcome({});
    // The hourglass stays, and the login window with it, until the
    // data window's show sequence has its count replies.
    connect(
        FPlivoraDaten, &TFPlivoraDaten::showFinished, this,
        [this] {
            hide();
            endAttempt();
        },
        Qt::SingleShotConnection);
    // The connection is made before showing, and SingleShotConnection drops it after the first
    // emit, so a later showFinished does not hide this window again.
    FPlivoraDaten->showMaximized();
}

void TFPlivora::tellOutcome(const QString &outcome)
{
    // An empty outcome removes the tooltip.
    BitBtnLogin->setToolTip(outcome);
    BitBtnLogin->setAccessibleDescription(outcome);
}

void TFPlivora::endAttempt()
{
    m_attempting = false;
    BitBtnLogin->setEnabled(true);
    QGuiApplication::restoreOverrideCursor();
}

void TFPlivora::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only shows the program asks for run FormShow; a spontaneous show from the window system does
    // not reread config.ini.
    if (!event->spontaneous())
        platform::runGuarded([this] { FormShow(); });
}

void TFPlivora::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // Closing this window quits the event loop, even while the data window is open.
    QCoreApplication::quit();
}
