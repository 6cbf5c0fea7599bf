/*
 * Finds the TLS module on disk, loads it and makes a transport with the one function it exports. A
 * path the caller gives is the only place tried; without one, a folder relative to the program and
 * a folder fixed at build time are tried, in that order. Each way of failing raises
 * EIdOSSLCouldNotLoadSSLLibrary with a message naming what went wrong.
 */
#include "net/TlsModule.h"

#include "net/TIdHTTP.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace net {

namespace {

QString programFolder()
{
    // Without an application object there is no applicationDirPath, so the folder of the running
    // executable is taken from /proc/self/exe instead.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

} // namespace

QStringList tlsModuleCandidates()
{
    const QString name = QStringLiteral(PLIVORA_TLS_MODULE_NAME);
    // The folder beside the program comes first, so an installed module is preferred to the one in
    // the build tree.
    return {QDir::cleanPath(programFolder() + QLatin1Char('/') + QStringLiteral(PLIVORA_TLS_MODULE_FROM_BINDIR)
                            + QLatin1Char('/') + name),
            QStringLiteral(PLIVORA_TLS_MODULE_BUILD_DIR "/") + name};
}

std::unique_ptr<TlsTransport> openTlsTransport(const QString &modulePath)
{
    const QStringList candidates = modulePath.isEmpty() ? tlsModuleCandidates() : QStringList{modulePath};
    QString path;
    // Only existence is checked here; a file that exists but cannot be loaded is reported below
    // through the resolve error.
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty())
        throw EIdOSSLCouldNotLoadSSLLibrary(QStringLiteral("Could not load SSL library: no TLS module at %1")
                                                .arg(candidates.join(QStringLiteral(" or "))));
    // The module stays loaded for the rest of the run: the transport's code lives in it.
    QLibrary module(path);
    module.setLoadHints(QLibrary::PreventUnloadHint);
    // Resolving the symbol loads the library; a null result covers both a library that will not
    // load and a missing symbol.
    const auto create = reinterpret_cast<CreateTlsTransport>(module.resolve(createTlsTransportSymbol));
    if (!create)
        throw EIdOSSLCouldNotLoadSSLLibrary(QStringLiteral("Could not load SSL library: %1").arg(module.errorString()));
    // The caller owns the transport; a null result means the module could not make its TLS
    // context.
    std::unique_ptr<TlsTransport> transport(create());
    if (!transport)
        throw EIdOSSLCouldNotLoadSSLLibrary(
            QStringLiteral("Could not load SSL library: the TLS context could not be made"));
    return transport;
}

} // namespace net
