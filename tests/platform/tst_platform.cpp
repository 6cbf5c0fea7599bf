/*
 * Qt Test cases for the platform helpers: error-box wording, the application title taken from an
 * executable path, the guarded runner that reports exceptions through a replaceable message
 * presenter, INI lookups, German dates, percent encoding, conversion to the single-byte code page,
 * and file writing. Each slot ending in _data fills a table whose rows QtTest feeds, one at a time
 * via QFETCH, into the slot of the same name. The file-writing tests provoke failures with
 * permissions, a missing folder, /dev/full, a lowered file-size limit and the FullDisk helper,
 * then check the exception type, its message and which files remain. Process-wide settings a test
 * changes (presenter, default locale, resource limit, signal handler, folder permissions) are set
 * back later in the same test.
 */
#include "platform/AnsiCodePage.h"
#include "platform/DateText.h"
#include "platform/ErrorBox.h"
#include "platform/Exception.h"
#include "platform/FileWriting.h"
#include "platform/IniFile.h"
#include "platform/PercentCoding.h"
#include "support/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void errorBoxText_data();
    void errorBoxText();
    void applicationTitle_data();
    void applicationTitle();
    void guardShowsTheErrorAndCarriesOn();
    void iniValues_data();
    void iniValues();
    void dateTextIsGermanShortDate();
    void percentEncode_data();
    void percentEncode();
    void toAnsi_data();
    void toAnsi();
    void writeFileReplacesContent();
    // Slots run in declaration order, and QtTest finds a data table by its test's name plus
    // "_data", so this table still pairs with writeFileFailures although smallFileOnFullDisk's
    // slots sit between them.
    void writeFileFailures_data();
    void smallFileOnFullDisk_data();
    void smallFileOnFullDisk();
    void writeFileFailures();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
};

void TestPlatform::errorBoxText_data()
{
    // The rows expect a full stop only when the last character's code is above '.' (0x2E): "Zeile
    // 7" ends in '7' (0x37) and gains one, while '"' (0x22) and ')' (0x29) sort below it and are
    // left alone; a text already ending in '.' and an empty text stay as they are.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a full stop") << "Verbindung abgelehnt"
                                             << "Verbindung abgelehnt.";
    QTest::newRow("full stop stays single") << "Fertig."
                                            << "Fertig.";
    QTest::newRow("quote sorts before dot") << "Datei \"a\""
                                            << "Datei \"a\"";
    QTest::newRow("closing bracket is above dot") << "Fehler (42)"
                                                  << "Fehler (42)";
    QTest::newRow("digit is above dot") << "Zeile 7"
                                        << "Zeile 7.";
    QTest::newRow("umlaut is above dot") << "Größe"
                                         << "Größe.";
    QTest::newRow("empty stays empty") << ""
                                       << "";
}

void TestPlatform::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(platform::errorBoxText(message), shown);
}

void TestPlatform::applicationTitle_data()
{
    // The title is the last path component cut at its first dot, so ".debug.exe" goes as a whole;
    // an all-capitals name is expected back in mixed case, while the one-letter name "x" is
    // expected unchanged.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/opt/plivora/Plivora3"
                           << "Plivora3";
    QTest::newRow("upper case tail") << "/usr/bin/PLIVORA3"
                                     << "Plivora3";
    QTest::newRow("everything from the first dot goes") << "C:/Prog/Plivora3.debug.exe"
                                                        << "Plivora3";
    QTest::newRow("single letter") << "x"
                                   << "x";
}

void TestPlatform::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(platform::applicationTitle(path), title);
}

void TestPlatform::guardShowsTheErrorAndCarriesOn()
{
    QList<platform::ShownMessage> shown;
    // setMessagePresenter returns the presenter it replaces; this one collects every shown message
    // into the local list instead of opening a box.
    auto previous = platform::setMessagePresenter([&](const platform::ShownMessage &m) { shown << m; });

    QVERIFY(!platform::runGuarded([] { throw EConvertError(QStringLiteral("'abc' ist kein gültiger Integerwert")); }));
    QVERIFY(!platform::runGuarded([] { throw std::runtime_error("connection refused"); }));
    // A callable that returns normally gives true and shows nothing, which is why only two
    // messages are collected.
    QVERIFY(platform::runGuarded([] {}));

    // The collecting lambda refers to the local list, so the previous presenter goes back before
    // the comparisons; a failing comparison then returns with the old presenter in place.
    platform::setMessagePresenter(previous);
    QCOMPARE(shown.size(), 2);
    // Each message carries the critical icon and the title applicationTitle() gives without an
    // argument, and its text is expected with the full stop errorBoxText adds.
    QCOMPARE(shown[0].icon, QMessageBox::Critical);
    QCOMPARE(shown[0].title, platform::applicationTitle());
    QCOMPARE(shown[0].text, QStringLiteral("'abc' ist kein gültiger Integerwert."));
    QCOMPARE(shown[1].text, QStringLiteral("connection refused."));
}

void TestPlatform::iniValues_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::newRow("no file") << QByteArray() << "127.0.0.1"
                             << "8080";
    QTest::newRow("both keys") << QByteArray("[Global]\r\nIPWebServer=wash.example\r\nPortWebServer=8443\r\n")
                               << "wash.example"
                               << "8443";
    QTest::newRow("empty value stays empty") << QByteArray("[Global]\nIPWebServer=\n") << ""
                                             << "8080";
    QTest::newRow("other section only") << QByteArray("[Lokal]\nIPWebServer=x\n") << "127.0.0.1"
                                        << "8080";
    // Values come back as text, so "80a" is not checked as a port number.
    QTest::newRow("port kept as text") << QByteArray("[Global]\nPortWebServer=80a\n") << "127.0.0.1"
                                       << "80a";
    // Read as the profile functions read it, where a general INI library differs.
    QTest::newRow("repeated key: the first counts")
        << QByteArray("[Global]\nIPWebServer=first\nIPWebServer=second\n") << "first"
        << "8080";
    // The first [Global] gives IPWebServer "a", yet PortWebServer, found only in the second
    // [Global], is still read: sections of one name are searched in file order and the first hit
    // counts.
    QTest::newRow("repeated section: the first value counts")
        << QByteArray("[Global]\nIPWebServer=a\n[Lokal]\nIPWebServer=b\n[Global]\nIPWebServer=c\nPortWebServer=9\n")
        << "a"
        << "9";
    // The leading blanks are trimmed and "PortWebServer=7" counts as a key of its own rather than
    // extending the line before it.
    QTest::newRow("indented line is an entry of its own, no continuation")
        << QByteArray("[Global]\nIPWebServer=h6\n  PortWebServer=7\n") << "h6"
        << "7";
    // Only a line starting with ';' is a comment, as the "comment line" row shows, so a ';' inside
    // a value stays in it.
    QTest::newRow("semicolon inside a value belongs to it")
        << QByteArray("[Global]\nIPWebServer=a;b\nPortWebServer=8443 ; TLS port\n") << "a;b"
        << "8443 ; TLS port";
    QTest::newRow("one pair of double or single quotes dropped")
        << QByteArray("[Global]\nIPWebServer=\"wash.example\"\nPortWebServer='8443'\n") << "wash.example"
        << "8443";
    // A value written as ""h"" loses only its outer quotes and gives "h" with quotes, and a bare
    // pair of quotes gives an empty value.
    QTest::newRow("only the enclosing pair dropped")
        << QByteArray("[Global]\nIPWebServer=\"\"h\"\"\nPortWebServer=\"\"\n") << "\"h\""
        << "";
    // A double quote closed by a single one is no pair, and a lone quote cannot be one, so both
    // values stay as written.
    QTest::newRow("unmatched or lone quotes kept")
        << QByteArray("[Global]\nIPWebServer=\"h'\nPortWebServer=\"\n") << "\"h'"
        << "\"";
    // Blanks and tabs go from around the section name, the key and the value; a value of blanks
    // only becomes empty, not the default.
    QTest::newRow("white space around names and values trimmed")
        << QByteArray("  [ Global ]  \n\t IPWebServer \t=  h  \t\nPortWebServer=  \n") << "h"
        << "";
    QTest::newRow("names case-insensitive") << QByteArray("[GLOBAL]\nipwebserver=h\nPORTWEBSERVER=1\n") << "h"
                                            << "1";
    // A line without '=' is no key, so the default is returned rather than an empty value.
    QTest::newRow("line without = ignored") << QByteArray("[Global]\nIPWebServer\nPortWebServer=1\n") << "127.0.0.1"
                                            << "1";
    QTest::newRow("comment line") << QByteArray("[Global]\n; IPWebServer=x\n;PortWebServer=1\n") << "127.0.0.1"
                                  << "8080";
    // Only the first '=' splits the line; the value keeps the rest.
    QTest::newRow("equals sign inside a value") << QByteArray("[Global]\nIPWebServer=a=b\n") << "a=b"
                                                << "8080";
    // A key above the first section header belongs to no section, so [Global] does not see it.
    QTest::newRow("key before any section") << QByteArray("IPWebServer=x\n[Global]\nPortWebServer=1\n") << "127.0.0.1"
                                            << "1";
    // The byte-order mark is skipped, a bare carriage return ends a line, and values are read as
    // UTF-8.
    QTest::newRow("byte-order mark, CR line ends, UTF-8")
        << QByteArray("\xEF\xBB\xBF[Global]\rIPWebServer=w\xC3\xA4sche\rPortWebServer=1\r") << "wäsche"
        << "1";
}

void TestPlatform::iniValues()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    // An empty row writes no file at all, so the "no file" row tests a missing file, not an empty
    // one.
    if (!content.isEmpty()) {
        // The QFile lives only in this block, so it is closed and its bytes written out before
        // IniFile opens the path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    IniFile ini(path);
    QCOMPARE(ini.readString("Global", "IPWebServer", "127.0.0.1"), host);
    QCOMPARE(ini.readString("Global", "PortWebServer", "8080"), port);
}

void TestPlatform::dateTextIsGermanShortDate()
{
    // With a US default locale a locale-following formatter would put the month first; the
    // expected day.month.year texts show the helpers don't follow the locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(platform::dateText(QDate(2000, 1, 1)), QStringLiteral("01.01.2000"));
    QCOMPARE(platform::dateText(QDate(2026, 12, 9)), QStringLiteral("09.12.2026"));
    QCOMPARE(platform::readDateText(QStringLiteral("31.12.1999")), QDate(1999, 12, 31));
    // The result is tested as a truth value, so a month-first text reads as no date.
    QVERIFY(!platform::readDateText(QStringLiteral("12/31/1999")));
    QLocale::setDefault(QLocale::system());
}

void TestPlatform::percentEncode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    // These characters pass unchanged; a blank becomes '+', and every other byte of the UTF-8 form
    // becomes '%' and two upper-case hex digits.
    QTest::newRow("safe characters unchanged") << "Az09!$'()*-.@_"
                                               << "Az09!$'()*-.@_";
    QTest::newRow("blank") << "Anna Maria"
                           << "Anna+Maria";
    // '+', '%' and '#' are encoded themselves, so an encoded "a+b" cannot be read back as "a b".
    QTest::newRow("ampersand, plus, percent, hash") << "a&b+c%d#"
                                                    << "a%26b%2Bc%25d%23";
    // "ß" is the two UTF-8 bytes C3 9F, which gives "%C3%9F".
    QTest::newRow("umlaut as UTF-8") << "Weiß"
                                     << "Wei%C3%9F";
    // The emoji is two UTF-16 units in QString but one code point, and comes out as its four UTF-8
    // bytes.
    QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\x9F\x98\x80") << "%F0%9F%98%80";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPlatform::percentEncode()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(platform::percentEncode(text), encoded);
}

void TestPlatform::toAnsi_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << "Kasack 5\"" << QByteArray("Kasack 5\"");
    // The literal is split so that the hex escape before the break does not take the following 'e'
    // as one more hex digit.
    QTest::newRow("german letters") << "Größe ÄÖÜß"
                                    << QByteArray("Gr\xF6\xDF"
                                                  "e \xC4\xD6\xDC\xDF");
    QTest::newRow("euro and quotes") << "€ „x“" << QByteArray("\x80 \x84x\x93");
    // Letters the code page lacks are expected as their base letter, while accented letters it has
    // keep their own byte; the split before "dz" stops the escape from swallowing the 'd'.
    QTest::newRow("accent stripped") << "Dvořák Łódź"
                                     << QByteArray("Dvor\xE1k L\xF3"
                                                   "dz");
    // With no similar letter each character becomes one '?'.
    QTest::newRow("no similar letter") << "洗衣" << QByteArray("??");
    // The emoji is two UTF-16 units yet gives a single '?', so conversion goes by code point.
    QTest::newRow("outside the BMP") << QString::fromUtf8("a\xF0\x9F\x98\x80z") << QByteArray("a?z");
}

void TestPlatform::toAnsi()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(platform::toAnsi(text), bytes);
}

void TestPlatform::writeFileReplacesContent()
{
    QTemporaryDir dir;
    // A non-ASCII file name checks that the path reaches the file system correctly encoded.
    const QString path = dir.filePath(QStringLiteral("Wäsche.csv"));
    platform::writeFile(path, "a much longer first content\r\n");
    // The second, shorter write must leave no tail of the first: the expected bytes are exactly
    // "short\r\n".
    platform::writeFile(path, "short\r\n");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("short\r\n"));
}

void TestPlatform::writeFileFailures_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("read-only file") << "readonly";
    QTest::newRow("read-only folder") << "rodir";
    QTest::newRow("old file in a read-only folder") << "rodirold";
    QTest::newRow("missing directory") << "nodir";
    QTest::newRow("name taken by a directory") << "isdir";
    QTest::newRow("disk full") << "full";
}

void TestPlatform::writeFileFailures()
{
    QFETCH(QString, situation);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Bewohner.csv"));
    if (situation == "readonly") {
        // Root is not held back by permission bits, so the write would succeed and the case would
        // prove nothing.
        if (geteuid() == 0)
            QSKIP("root writes read-only files");
        platform::writeFile(path, "old");
        QFile::setPermissions(path, QFileDevice::ReadOwner);
    } else if (situation.startsWith("rodir")) {
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        if (situation == "rodirold")
            platform::writeFile(path, "old");
        // Read and search only: no file, temporary or final, can be created in the folder, while
        // an old file in it can still be read.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    } else if (situation == "isdir") {
        // The path exists but names a directory, so it cannot be opened as a file.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Bewohner.csv")));
    } else if (situation == "nodir") {
        path = dir.filePath(QStringLiteral("fehlt/Bewohner.csv"));
    } else {
        // /dev/full opens like a file but every write to it fails, so only this case expects a
        // write error rather than a create error.
        path = QStringLiteral("/dev/full");
    }

    try {
        platform::writeFile(path, QByteArray(4096, 'x'));
        QFAIL("no error raised");
    } catch (const EFCreateError &e) {
        QVERIFY(situation != "full");
        // A create error starts with the native path in quotes; the system's reason follows it.
        QVERIFY2(e.message().startsWith(
                     QStringLiteral("Datei \"%1\" kann nicht erstellt werden. ").arg(QDir::toNativeSeparators(path))),
                 qPrintable(e.message()));
        QVERIFY(e.message().size() > path.size() + 40); // carries the system's reason
    } catch (const EWriteError &e) {
        QCOMPARE(situation, QStringLiteral("full"));
        QCOMPARE(e.message(), QStringLiteral("Stream-Schreibfehler"));
    }
    // The folder gets write permission back so that QTemporaryDir can delete its contents when dir
    // goes out of scope.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A failed replacement must leave the old file's bytes untouched.
    if (situation == "readonly" || situation == "rodirold") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
    }
}

void TestPlatform::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<bool>("oldFile");
    QTest::newRow("old file replaced") << true;
    QTest::newRow("new file") << false;
}

// A disk that fills up half-way: the file size limit makes every write past
// 1 KiB fail as ENOSPC would, without a special file system.
void TestPlatform::failedWriteKeepsOldFile()
{
    QFETCH(bool, oldFile);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Waesche.xml"));
    const QByteArray old("<old>complete</old>\r\n");
    if (oldFile) {
        platform::writeFile(path, old);
        // An unusual mode (0604) that a fresh file does not get, so the check at the end shows a
        // replacement keeps the old file's permissions.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered and the hard limit stays, so the saved limit can be set again
    // afterwards.
    small.rlim_cur = 1024;
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; while it is
    // ignored the write fails with EFBIG instead.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    try {
        platform::writeFile(path, QByteArray(64 * 1024, 'x'));
    } catch (const EWriteError &e) {
        error = e.message();
    }
    // Limit and handler go back before any comparison, so a failed check does not leave the
    // process limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    QCOMPARE(error, QStringLiteral("Stream-Schreibfehler"));
    // Hidden and system files are listed as well, so a leftover temporary file would show.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QCOMPARE(left, oldFile ? QStringList{QStringLiteral("Waesche.xml")} : QStringList{});
    if (oldFile) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
    }

    // Once there is room again the file is written whole, keeping its permissions;
    // a new file gets the usual ones.
    platform::writeFile(path, QByteArray(64 * 1024, 'y'));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray(64 * 1024, 'y'));
    // The umask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st
    {
    };
    QCOMPARE(stat(QFile::encodeName(path).constData(), &st), 0);
    // A new file gets 0666 minus the umask, e.g. umask 022 gives 0644; a replaced file keeps 0604.
    QCOMPARE(st.st_mode & 0777, oldFile ? mode_t(0604) : (0666 & ~mask));
    // Exactly one file: no temporary file is left next to it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);
}

void TestPlatform::smallFileOnFullDisk_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("oldFile");
    // Each size gives two rows, one over an old file and one with none, named through addRow's
    // printf-style format.
    for (int size : {1, 594, 4096, 17000}) {
        QTest::addRow("%d bytes over an old file", size) << size << true;
        QTest::addRow("%d bytes, new file", size) << size << false;
    }
}

// Payloads smaller than the write buffer reach the file only when it is
// committed; on a full disk that must fail as loudly as a large payload does,
// keeping the old file and leaving no temporary one.
void TestPlatform::smallFileOnFullDisk()
{
    QFETCH(int, size);
    QFETCH(bool, oldFile);
    testsupport::FullDisk disk;
    const QString name = QStringLiteral("Bewohner.csv");
    const QByteArray old("TraegerNr;Name\r\n1;Alt\r\n");
    // The old file is put before the disk is filled, so it exists but nothing more fits.
    if (oldFile)
        disk.put(name, old);
    disk.fill();
    QString error;
    try {
        platform::writeFile(disk.filePath(name), QByteArray(size, 'x'));
    } catch (const EWriteError &e) {
        error = e.message();
    }
    // disk.kind() goes into the failure text to show which kind of full disk the helper set up.
    QVERIFY2(error == QStringLiteral("Stream-Schreibfehler"), qPrintable(disk.kind() + (": " + error)));
    QCOMPARE(disk.files(), oldFile ? QStringList{name} : QStringList{});
    if (oldFile) {
        QFile f(disk.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
    }

    // After makeRoom the same payload must be written whole.
    disk.makeRoom();
    platform::writeFile(disk.filePath(name), QByteArray(size, 'y'));
    QFile f(disk.filePath(name));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray(size, 'y'));
}

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
