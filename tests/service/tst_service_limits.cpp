// The service's defences against probing and lock-out, without a socket: the
// work of a refused login, failed logins per address in a sliding window, and
// connections per address; the lanes of password checks and verified requests.

#include "service/AddressLimits.h"
#include "service/LoginLockout.h"
#include "service/SqliteStore.h"
#include "service/PasswordHash.h"
#include "service/RequestHandler.h"
#include "service/StorePool.h"
#include "contract/ListContract.h"

#include <future>

#include <QtTest>

using namespace service;
using namespace std::chrono_literals;

class TestServiceLimits : public QObject
{
    Q_OBJECT

private slots:
    void unknownCustomerCostsWhatAWrongPasswordCosts();
    void loginThrottleSlidingWindow();
    void loginThrottleKeepsAddressesApart();
    void connectionsPerAddress();
    void waitingConnectionsDropTheOldest();
    void verifiedRequestsPassQueuedChecks();
    void passwordChecksChooseTheirLane();
    void deviceCookies_data();
    void deviceCookies();
    void lockoutCountsDevicesApart();
};

void TestServiceLimits::unknownCustomerCostsWhatAWrongPasswordCosts()
{
    SqliteStore store(":memory:", SqliteDatabase::Mode::Create);
    store.createSchema();
    store.setCustomer("1001", hashPassword("Waesche2026")); // the cost every stored password has
    VerifiedCredentials verified;

    auto workOf = [&](const char *customer, const char *password) {
        const std::uint64_t before = pbkdf2IterationsRun();
        const bool accepted = store.checkCredentials(customer, password, verified);
        return std::pair(accepted, pbkdf2IterationsRun() - before);
    };
    const auto wrongPassword = workOf("1001", "falsch");
    const auto unknownCustomer = workOf("9999", "falsch");
    QVERIFY(!wrongPassword.first);
    QVERIFY(!unknownCustomer.first);
    QCOMPARE(wrongPassword.second, std::uint64_t(defaultPbkdf2Iterations));
    QCOMPARE(unknownCustomer.second, wrongPassword.second);
    QVERIFY(workOf("1001", "Waesche2026").first);
}

void TestServiceLimits::loginThrottleSlidingWindow()
{
    LoginThrottle throttle(3, 60s);
    const auto t0 = LoginThrottle::Clock::time_point() + 1000s;
    const std::string a = "192.0.2.7";

    QVERIFY(!throttle.recordFailure(a, t0));
    QVERIFY(!throttle.recordFailure(a, t0 + 10s));
    QVERIFY(!throttle.refusedFor(a, t0 + 10s)); // two failures: still free to try
    QVERIFY(throttle.recordFailure(a, t0 + 20s)); // the third starts the refusal
    QCOMPARE(throttle.refusedFor(a, t0 + 20s), std::optional(40s)); // until the first leaves the window
    QCOMPARE(throttle.refusedFor(a, t0 + 59s + 500ms), std::optional(1s)); // rounded up
    QVERIFY(!throttle.refusedFor(a, t0 + 60s));

    // One more failure puts it back at three within the window.
    QVERIFY(throttle.recordFailure(a, t0 + 61s));
    QCOMPARE(throttle.refusedFor(a, t0 + 61s), std::optional(9s)); // the second failure ages out at t0 + 70 s
    // Failures spread wider than the window never refuse.
    LoginThrottle slow(3, 60s);
    for (int i = 0; i < 10; ++i) {
        QVERIFY(!slow.recordFailure(a, t0 + i * 31s));
        QVERIFY(!slow.refusedFor(a, t0 + i * 31s));
    }
}

void TestServiceLimits::loginThrottleKeepsAddressesApart()
{
    LoginThrottle throttle(2, 60s);
    const auto t0 = LoginThrottle::Clock::time_point() + 1000s;
    throttle.recordFailure("10.0.0.1", t0);
    QVERIFY(throttle.recordFailure("10.0.0.1", t0));
    QVERIFY(throttle.refusedFor("10.0.0.1", t0));
    QVERIFY(!throttle.refusedFor("10.0.0.2", t0));
    QVERIFY(!throttle.recordFailure("10.0.0.2", t0));
    QVERIFY(!throttle.refusedFor("::1", t0));
}

void TestServiceLimits::connectionsPerAddress()
{
    using A = ConnectionsPerAddress::Admission;
    ConnectionsPerAddress limits(2);
    QCOMPARE(limits.admit("10.0.0.1"), A::Admitted);
    QCOMPARE(limits.admit("10.0.0.1"), A::Admitted);
    QCOMPARE(limits.admit("10.0.0.1"), A::RefusedFirst); // worth one log line
    QCOMPARE(limits.admit("10.0.0.1"), A::Refused); // not one per attempt
    QCOMPARE(limits.admit("10.0.0.2"), A::Admitted);
    limits.release("10.0.0.1");
    QCOMPARE(limits.admit("10.0.0.1"), A::Admitted);
    QCOMPARE(limits.admit("10.0.0.1"), A::RefusedFirst); // a new episode is logged again
    limits.release("10.0.0.1");
    limits.release("10.0.0.1");
    QCOMPARE(limits.admit("10.0.0.1"), A::Admitted);
    QCOMPARE(limits.admit("10.0.0.1"), A::Admitted);
}

void TestServiceLimits::waitingConnectionsDropTheOldest()
{
    WaitingConnections waiting(3);
    std::vector<int> closed;
    const auto closer = [&](int n) { return [&closed, n] { closed.push_back(n); }; };

    const auto first = waiting.enter(closer(1));
    const auto second = waiting.enter(closer(2));
    const auto third = waiting.enter(closer(3));
    QVERIFY(!first.second && !second.second && !third.second);
    QCOMPARE(waiting.size(), std::size_t(3));

    // Full: the newcomer is let in, the oldest is handed back to be closed.
    auto fourth = waiting.enter(closer(4));
    QVERIFY(fourth.second);
    fourth.second();
    QCOMPARE(closed, std::vector<int>{1});
    QVERIFY(!waiting.leave(first.first)); // its first request comes too late: it was dropped

    // One that has sent its request leaves; its place is taken without dropping anyone.
    QVERIFY(waiting.leave(second.first));
    QVERIFY(!waiting.enter(closer(5)).second);
    // Then the oldest left is the third.
    auto sixth = waiting.enter(closer(6));
    QVERIFY(sixth.second);
    sixth.second();
    QCOMPARE(closed, (std::vector<int>{1, 3}));
    QCOMPARE(waiting.size(), std::size_t(3));
    QVERIFY(!waiting.leave(third.first));
    QVERIFY(waiting.leave(fourth.first));
}

void TestServiceLimits::verifiedRequestsPassQueuedChecks()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("pool.db").toStdString();
    SqliteStore(path, SqliteDatabase::Mode::Create).createSchema();
    StorePool pool(StorePool::Lanes{2, 1, 6},
                   [&] { return std::make_unique<SqliteStore>(path, SqliteDatabase::Mode::ReadOnly); });

    // Six checks held (as many wrong passwords from as many addresses): one runs
    // and blocks, five wait; the seventh is over the budget.
    std::promise<void> open;
    const std::shared_future<void> gate = open.get_future().share();
    std::atomic<int> started{0}, finished{0};
    for (int i = 0; i < 6; ++i)
        QVERIFY(pool.postCheck([&, gate](Store &) {
            ++started;
            gate.wait();
            ++finished;
        }));
    QVERIFY(!pool.postCheck([](Store &) {}));
    QTRY_COMPARE(started.load(), 1);

    // A verified request is not queued behind them.
    std::promise<int> ran;
    pool.post([&](Store &) { ran.set_value(started.load()); });
    auto answered = ran.get_future();
    QCOMPARE(answered.wait_for(10s), std::future_status::ready);
    QCOMPARE(answered.get(), 1); // no second check ran meanwhile
    QCOMPARE(finished.load(), 0);

    open.set_value();
    QTRY_COMPARE(finished.load(), 6);
    QVERIFY(pool.postCheck([](Store &) {})); // the budget is back
}

void TestServiceLimits::passwordChecksChooseTheirLane()
{
    SqliteStore store(":memory:", SqliteDatabase::Mode::Create);
    store.createSchema();
    store.setCustomer("1001", hashPassword("Waesche2026", 1000));
    VerifiedCredentials verified;
    const RequestHandler handler(verified);
    const auto login = [](const char *password) {
        return std::string(contract::loginPath) + "?USER=1001&PW=" + password;
    };

    QVERIFY(!handler.vouchedFor(login("Waesche2026"))); // never checked: waits with the checks
    QCOMPARE(handler.handle(store, login("falsch")).status, 401u);
    QVERIFY(!handler.vouchedFor(login("falsch")));
    QCOMPARE(handler.handle(store, login("Waesche2026")).status, 200u);
    QVERIFY(handler.vouchedFor(login("Waesche2026")));
    QVERIFY(!handler.vouchedFor(login("Waesche2027")));
    QVERIFY(!handler.vouchedFor("/nirgends?USER=1001"));

    // The password changes: the old one fails once in the verified lane, then waits with the checks again.
    store.setCustomer("1001", hashPassword("Neu2026", 1000));
    QCOMPARE(handler.handle(store, login("Waesche2026")).status, 401u);
    QVERIFY(!handler.vouchedFor(login("Waesche2026")));
}

void TestServiceLimits::deviceCookies_data()
{
    QTest::addColumn<QString>("header"); // ISSUED stands for the cookie made for 1001
    QTest::addColumn<QString>("customer");
    QTest::addColumn<bool>("valid");
    QTest::newRow("issued") << "plivora_device=ISSUED"
                            << "1001" << true;
    QTest::newRow("among others") << "SID=abc; plivora_device=ISSUED ; theme=dark"
                                  << "1001" << true;
    QTest::newRow("other customer") << "plivora_device=ISSUED"
                                    << "1002" << false;
    QTest::newRow("customer prefix") << "plivora_device=ISSUED"
                                     << "100" << false;
    QTest::newRow("other name") << "plivora_devices=ISSUED"
                                << "1001" << false;
    QTest::newRow("none") << ""
                          << "1001" << false;
    QTest::newRow("garbage") << "plivora_device=v1...."
                             << "1001" << false;
}

void TestServiceLimits::deviceCookies()
{
    QFETCH(QString, header);
    QFETCH(QString, customer);
    QFETCH(bool, valid);
    const DeviceCookies cookies(DeviceCookies::randomKey());
    const std::string issued = cookies.issue("1001");
    const std::string text = header.replace(QStringLiteral("ISSUED"), QString::fromStdString(issued)).toStdString();
    const auto device = cookies.deviceOf(text, customer.toStdString());
    QCOMPARE(device.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(device->size(), std::size_t(32));
    QVERIFY(cookies.issue("1001") != issued); // every login its own device
    // Signed with another key, or with any character changed, it is worth nothing.
    QVERIFY(!DeviceCookies(DeviceCookies::randomKey()).deviceOf(text, customer.toStdString()));
    for (std::size_t i = 0; i < issued.size(); ++i) {
        std::string changed = issued;
        changed[i] = changed[i] == 'a' ? 'b' : 'a';
        QVERIFY2(!cookies.deviceOf("plivora_device=" + changed, "1001"), changed.c_str());
    }
    const std::string field = DeviceCookies::setCookie(issued);
    QVERIFY2(field.starts_with("plivora_device=" + issued + ";"), field.c_str());
    for (const char *attribute : {"; Path=/", "; Secure", "; HttpOnly", "; SameSite=Strict", "; Max-Age="})
        QVERIFY2(field.find(attribute) != std::string::npos, attribute);
}

// A guesser's failures lock its address and the customer number it tries; a
// client with a device cookie is counted on its own and locks out only itself.
void TestServiceLimits::lockoutCountsDevicesApart()
{
    MemoryLoginFailures failures(3, 60s);
    const LoginAttempt guesser{"192.0.2.7", "1001", std::nullopt};
    const LoginAttempt colleague{"192.0.2.7", "1001", std::string("0123456789abcdef0123456789abcdef")};
    const LoginAttempt elsewhere{"198.51.100.1", "1001", std::nullopt};
    const LoginAttempt otherCustomer{"198.51.100.1", "1002", std::nullopt};

    QVERIFY(failures.recordFailure(guesser.keys()).empty());
    QVERIFY(failures.recordFailure(guesser.keys()).empty());
    QCOMPARE(failures.recordFailure(guesser.keys()), (std::vector<std::string>{"address 192.0.2.7", "customer 1001"}));
    QVERIFY(failures.refusedFor(guesser.keys()));
    QVERIFY(failures.refusedFor(elsewhere.keys())); // the customer number is locked for clients without a cookie
    QVERIFY(!failures.refusedFor(otherCustomer.keys()));
    QVERIFY(!failures.refusedFor(colleague.keys()));

    // The colleague's own typing errors lock only its cookie.
    for (int i = 0; i < 2; ++i)
        QVERIFY(failures.recordFailure(colleague.keys()).empty());
    QCOMPARE(failures.recordFailure(colleague.keys()), std::vector<std::string>{"device " + *colleague.device});
    QVERIFY(failures.refusedFor(colleague.keys()));
    QVERIFY(!failures.refusedFor(otherCustomer.keys()));
    QVERIFY(lockoutNotice("customer 1001", 3, 60s).starts_with("customer \"1001\": 3 failed logins within 60 s"));
    QVERIFY(lockoutNotice("address 192.0.2.7", 3, 60s).starts_with("192.0.2.7: 3 failed logins within 60 s"));
}

QTEST_GUILESS_MAIN(TestServiceLimits)
#include "tst_service_limits.moc"
