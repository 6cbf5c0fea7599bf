#pragma once

#include "service/ProxyHeader.h"

#include <chrono>
#include <memory>
#include <string>

namespace service {

// The service's settings: the options and the configuration file write them, the
// usage text shows their defaults, the server runs on them.
struct ServerSettings
{
    std::string host = "127.0.0.1";
    unsigned short port = 8080; // 0: any free port
    std::string databasePath = "plivora-service.db"; // an SQLite file or a PostgreSQL URI
    std::string certificatePath; // empty: <database>.crt, made at first start
    std::string keyPath; // empty: <database>.key
    int threads = 2;
    // Database connections, each with a worker thread that runs the requests' queries.
    int databaseConnections = 4;
    // Requests that need a password check (PBKDF2) run apart from verified ones:
    // on this many of the database connections and their threads (the most CPU the checks of all
    // addresses together take), with at most checkBacklog of them held at once;
    // beyond that a request gets 503 with Retry-After. A check for credentials
    // verified meanwhile costs no PBKDF2, so a crowd of clients starting at once
    // with one account passes quickly.
    int passwordCheckThreads = 1;
    int passwordCheckBacklog = 256;
    // Connections beyond this are closed at once; each costs a TLS session and two small buffers.
    int maxConnections = 256;
    // One client address holds at most this many of them, so that a single
    // address cannot lock every other client out.
    int maxConnectionsPerAddress = 32;
    // A connection that stays silent this long (in the handshake or between requests) is closed.
    std::chrono::seconds idleTimeout{30};
    // Once the first byte of a request is in, the rest of it must follow within this time:
    // a client that trickles its header cannot hold a connection for long.
    std::chrono::seconds headerTimeout{10};
    // After this many failed logins from one address within the window, that
    // address gets 429 until the oldest of them is older than the window.
    int loginFailureLimit = 10;
    std::chrono::seconds loginFailureWindow{60};
    // The most rows a chunk holds when the request's rows header asks for more than ten.
    int maxChunkRows = 1000;
    // Make the chunk after a full larger one while it travels (see ChunkAhead).
    bool chunkAhead = true;
    // Behind a load balancer: every connection from a trusted proxy starts with a
    // PROXY header naming the client, whose address the limits and the log then use.
    bool proxyProtocol = false;
    TrustedProxies trustedProxies;
    // The key device cookies are signed with (at least 32 bytes); empty: on PostgreSQL the
    // one all instances share in the database, on SQLite a new one at every start.
    std::string cookieKeyFile;
    // Plain HTTP for the operator: /metrics (Prometheus) and /healthz. -1: off; 0: any free port.
    int metricsPort = -1;
    std::string metricsAddress = "127.0.0.1";
    // On SIGTERM requests in flight get this long to finish before the service exits.
    std::chrono::seconds drainTimeout{10};
};

// The HTTPS/1.1 server: one io_context run by `threads` threads, keep-alive
// connections each on its own strand, and the database calls on a pool of
// `databaseConnections` read-only connections with their own threads.
class Server
{
public:
    explicit Server(ServerSettings settings);
    ~Server();

    // Opens the database, loads the certificate and binds; returns the port bound
    // (the ephemeral one when the settings ask for port 0). Throws on failure.
    unsigned short listen();
    // The metrics port bound by listen(); 0 when off.
    unsigned short metricsPort() const;
    // Serves until SIGINT or SIGTERM arrives (then stops accepting, lets the
    // requests in flight finish within the drain timeout and returns) or stop() is called.
    void run();
    // May be called from any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace service
