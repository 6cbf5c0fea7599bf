#pragma once

#include "exchange/LoginData.h"
#include "exchange/RecordFields.h"
#include "exchange/TransferRecords.h"

#include <QObject>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// The server-exchange object: holds the three transfer records and runs the
// count and chunk exchanges of the three lists. Never shown; a container only.
class TFPlivoraCom : public QObject
{
    Q_OBJECT

public:
    explicit TFPlivoraCom(LoginData &login, QObject *parent = nullptr);

    TBWKom BWTransfer;
    TWaeKom WAETransfer;
    TWaschKom WASCHTransfer;

    // Start values of the three records; runs once from the constructor.
    void FormCreate();

    // Every exchange sends its request and returns at once; its outcome is
    // handed to `done` later on this object's thread, with the error the
    // exchange ended in, if any. One exchange at a time is the callers' rule.
    using Outcome = std::function<void(std::exception_ptr error)>;

    // Count exchanges: store the list's total and set Status 0, only on success.
    // An empty reply (also any HTTP error status) or one without a document
    // element fails with ECountReplyError.
    void InitBewohnerCom(Outcome done);
    void InitWaescheCom(Outcome done);
    void InitWaschCom(Outcome done);

    // Chunk exchanges: request the rows after the record's paging key with its
    // filters and load a non-empty reply into XMLFile. The record shows Status
    // 2 when the outcome is handed on, on every way out, also with an error.
    void GetChunkBewohner(Outcome done);
    void GetChunkWaesche(Outcome done);
    void GetChunkWasch(Outcome done);

    // The same count and chunk exchanges on a record of the caller's own, for
    // readers that fetch a whole list apart from the data window's sheets
    // (the evaluations). They share the one client and its one-at-a-time rule.
    void countInto(TBWKom &record, Outcome done);
    void countInto(TWaeKom &record, Outcome done);
    void chunkInto(TBWKom &record, Outcome done);
    void chunkInto(TWaeKom &record, Outcome done);

    // An exchange has been sent and its outcome not yet handed on.
    bool exchangeInFlight() const { return m_inFlight > 0; }
    // The wait the server asked for with the latest chunk reply, if any.
    std::optional<std::chrono::seconds> chunkRetryAfter() const { return m_chunkRetryAfter; }

private:
    template <typename Record>
    void runCount(Record &record, Outcome done);
    template <typename Record>
    void runChunk(Record &record, Outcome done);

    LoginData &m_login;
    int m_inFlight = 0;
    std::optional<std::chrono::seconds> m_chunkRetryAfter;
};

extern TFPlivoraCom *FPlivoraCom;

// The record's chunk query as the chunk exchange sends it, in the list's
// order: credentials, paging key, filters.
QString chunkQueryOf(const LoginData &login, const TBWKom &record);
QString chunkQueryOf(const LoginData &login, const TWaeKom &record);
QString chunkQueryOf(const LoginData &login, const TWaschKom &record);
