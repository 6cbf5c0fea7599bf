#pragma once

// A folder on a file system with no room left, for tests of what a full disk
// does to the files the program writes. As root it is a small tmpfs mounted
// for the test and filled to the last byte, so every write fails with ENOSPC
// as on a real disk; without root the file size limit (RLIMIT_FSIZE, SIGXFSZ
// ignored) makes every write past the files' present size fail instead.
//
//   FullDisk disk;              // an empty folder with room
//   disk.put("Bewohner.csv", old);
//   disk.fill();                // no room from here on
//   ... write small files into disk.path() and expect failures ...
//   disk.makeRoom();            // room again

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

class FullDisk
{
public:
    FullDisk()
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder");
        m_mounted = geteuid() == 0
                    && mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                             "size=256k,mode=0700")
                           == 0;
    }
    ~FullDisk()
    {
        makeRoom();
        if (m_mounted)
            umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // "tmpfs" or "RLIMIT_FSIZE", for the test's log.
    const char *kind() const { return m_mounted ? "tmpfs" : "RLIMIT_FSIZE"; }

    void put(const QString &name, const QByteArray &bytes)
    {
        QFile file(filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            throw std::runtime_error("cannot put a file on the test disk");
    }

    // Takes every free byte of the file system (or forbids every new byte).
    void fill()
    {
        if (m_mounted) {
            QFile filler(filePath(QStringLiteral(".filler")));
            if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                throw std::runtime_error("cannot fill the test disk");
            const QByteArray block(4096, 'f');
            while (filler.write(block) > 0) { }
            // The last partial block, byte by byte, so not one byte is left.
            while (filler.write("f", 1) == 1) { }
        } else if (!m_limited) {
            getrlimit(RLIMIT_FSIZE, &m_saved);
            rlimit none = m_saved;
            none.rlim_cur = 0;
            m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &none);
            m_limited = true;
        }
    }

    void makeRoom()
    {
        if (m_mounted)
            QFile::remove(filePath(QStringLiteral(".filler")));
        if (m_limited) {
            setrlimit(RLIMIT_FSIZE, &m_saved);
            std::signal(SIGXFSZ, m_savedHandler);
            m_limited = false;
        }
    }

    // The folder's files without the filler.
    QStringList files() const { return QDir(path()).entryList(QDir::Files | QDir::System); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    bool m_limited = false;
    rlimit m_saved{};
    void (*m_savedHandler)(int) = SIG_DFL;
};

} // namespace testsupport
