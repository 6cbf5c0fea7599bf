/*
 * Shows messages and error boxes through a replaceable presenter, which by default is a modal
 * QMessageBox. Each message is parented to the widget of the innermost live MessageOwner.
 * runGuarded calls a handler and turns any exception it throws into an error box titled with the
 * program's name.
 */
#include "platform/ErrorBox.h"

#include "platform/Exception.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace platform {

namespace {

QWidget *currentOwner = nullptr;

void presentInMessageBox(const ShownMessage &message)
{
    QMessageBox box(message.icon, message.title, message.text, QMessageBox::Ok, message.owner);
    box.exec();
}

MessagePresenter &presenter()
{
    static MessagePresenter current = presentInMessageBox;
    return current;
}

} // namespace

MessagePresenter setMessagePresenter(MessagePresenter replacement)
{
    MessagePresenter previous = std::move(presenter());
    // An empty replacement restores the message box; the previous presenter is returned so that a
    // caller can put it back.
    presenter() = replacement ? std::move(replacement) : MessagePresenter(presentInMessageBox);
    return previous;
}

// Owners nest, and each one restores the owner before it, so they must be destroyed in reverse
// order of creation.
MessageOwner::MessageOwner(QWidget *owner) : m_previous(currentOwner)
{
    currentOwner = owner;
}

MessageOwner::~MessageOwner()
{
    currentOwner = m_previous;
}

void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    presenter()(ShownMessage{icon, title, text, currentOwner});
}

QString applicationTitle(const QString &programPath)
{
    // For example, "PLIVORA.EXE" becomes "PLIVORA" after the cut at the first dot, then "Plivora".
    QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString applicationTitle()
{
    return applicationTitle(QCoreApplication::applicationFilePath());
}

QString errorBoxText(const QString &message)
{
    // A period is added only when the last character's code is above '.': "Fehler" becomes
    // "Fehler.", while "Fehler." or a text ending in ')' stays as it is.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showErrorBox(const QString &message)
{
    showMessage(QMessageBox::Critical, applicationTitle(), errorBoxText(message));
}

QString errorMessage(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Exception *>(&error))
        return own->message();
    return QString::fromLocal8Bit(error.what());
}

void showErrorBox(const std::exception &error)
{
    showErrorBox(errorMessage(error));
}

bool runGuarded(const std::function<void()> &handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const std::exception &error) {
        // Failures while showing the box are swallowed so that nothing escapes this noexcept
        // function; the result is false in either case.
        try {
            showErrorBox(error);
        } catch (...) {
        }
    } catch (...) {
        try {
            showErrorBox(QStringLiteral("Unbekannter Fehler"));
        } catch (...) {
        }
    }
    return false;
}

} // namespace platform
