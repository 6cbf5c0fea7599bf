/*
 * Runs the count and chunk exchanges of the wearer, laundry-item and wash-process lists over the
 * one HTTP client held in LoginData. A request URL is made from the login's server and credentials
 * plus the list contract's path and query parameters, with the record's filters and paging key
 * filled in. The reply comes back later in a callback that writes the record and hands any error
 * to the caller's Outcome. m_inFlight counts the exchanges sent whose outcome is not yet handed
 * on. For larger chunks runChunk sets the shared client's encoding and custom headers, and clears
 * them before returning, also when sending throws.
 */
#include "exchange/UPlivoraCom.h"

#include "contract/ChunkSize.h"
#include "contract/ListContract.h"
#include "exchange/ChunkRows.h"
#include "exchange/ContractText.h"
#include "exchange/RecordFields.h"
#include "platform/DateText.h"

#include <QDate>

#include <any>
#include <type_traits>
#include <stdexcept>

TFPlivoraCom *FPlivoraCom = nullptr;

TFPlivoraCom::TFPlivoraCom(LoginData &login, QObject *parent) : QObject(parent), m_login(login)
{
    // The records get their start values before any exchange can run on them.
    FormCreate();
}

namespace {

template <typename Record>
void resetCommon(Record &record)
{
    record.Initialisiert = false;
    record.AnzahlDatensaetzeGesamt = 0;
    record.AnzahlDatensaetzeGelesen = 0;
    record.Status = -1;
    // The record gets a new document holding only the XML declaration, and null node handles, so
    // no walk position from the previous load survives a reset.
    record.XMLFile = NewXMLDocument(QStringLiteral("1.0"));
    record.RootNode = XmlNode();
    record.CurNodeRead = XmlNode();
    record.CurNodeWrite = XmlNode();
}

template <typename Record>
void resetLaundryFilters(Record &record)
{
    // The received and dispatched date filters get today and "01.01.2000"; every other filter is
    // emptied.
    const QString today = platform::dateText(QDate::currentDate());
    const QString longAgo = QStringLiteral("01.01.2000");
    record.FilterWaescheID.clear();
    record.FilterTraegerNr.clear();
    record.FilterVorname.clear();
    record.FilterName.clear();
    record.FilterArtNr.clear();
    record.FilterArtikel.clear();
    record.FilterCharge.clear();
    record.FilterGroesse.clear();
    record.FilterMaxWasch.clear();
    record.FilterAnzWasch.clear();
    record.FilterAngVor.clear();
    record.FilterAngNach.clear();
    record.FilterEingVor = today;
    record.FilterEingNach = longAgo;
    record.FilterAusgVor = today;
    record.FilterAusgNach = longAgo;
}

[[noreturn]] void noSuchField(const contract::Parameter &parameter)
{
    throw std::logic_error("the record has no field for the query parameter " + std::string(parameter.name));
}

// The record's filter behind a query parameter. The data window stored the
// filters converted already, so they go out as they stand.
template <typename Record>
const QString &filterOf(const Record &record, const contract::Parameter &parameter)
{
    // When the contract names a field this record type has no filter for, this throws a
    // logic_error instead of sending a query without that field.
    const QString *filter = filterField(record, parameter.field);
    if (!filter)
        noSuchField(parameter);
    return *filter;
}

QString pagingKeyOf(const TBWKom &record)
{
    return QString::number(record.LetzteBewNummer);
}

template <ItemList L>
QString pagingKeyOf(const TItemKom<L> &record)
{
    return record.LetzteIDNummer;
}

const contract::ListContract &contractOf(const TBWKom &)
{
    return contract::wearers;
}

const contract::ListContract &contractOf(const TWaeKom &)
{
    return contract::items;
}

const contract::ListContract &contractOf(const TWaschKom &)
{
    return contract::washes;
}

// A chunk query around its paging key: head + key + tail.
struct SplitQuery
{
    QString head;
    QString tail;
};

template <typename Record>
SplitQuery splitChunkQuery(const LoginData &login, const Record &record)
{
    SplitQuery query;
    // part points at head until the paging-key parameter and at tail after it, and the key's
    // "name=" stays in head. For USER, PW, KEY, NAME that gives head "USER=u&PW=p&KEY=" and tail
    // "&NAME=x", so key 42 makes "USER=u&PW=p&KEY=42&NAME=x".
    QString *part = &query.head;
    for (const contract::Parameter &parameter : contractOf(record).chunkQuery) {
        // The test is on head, not on the current part, so once head has text every later
        // parameter starts with '&', the first one in tail included.
        if (!query.head.isEmpty())
            *part += QLatin1Char('&');
        *part += exchange::contractText(parameter.name) + QLatin1Char('=');
        switch (parameter.field) {
        case contract::Field::Customer:
        case contract::Field::Password: *part += login.credential(parameter); break;
        case contract::Field::PagingKey: part = &query.tail; break;
        default: *part += filterOf(record, parameter); break;
        }
    }
    return query;
}

template <typename Record>
QString chunkQuery(const LoginData &login, const Record &record)
{
    const SplitQuery query = splitChunkQuery(login, record);
    return query.head + pagingKeyOf(record) + query.tail;
}

// The request that follows a full larger chunk, from the key its reply names:
// what the exchange will ask for once the walk has read that reply, if the
// key is right. Runs on the channel's worker, so it holds copies only.
template <typename Record>
TIdHTTP::FollowUp followUpOf(const LoginData &login, const Record &record)
{
    const SplitQuery query = splitChunkQuery(login, record);
    // The URL prefix is built now, on this thread, from the record's current filters, so the
    // worker only has to insert the key.
    const QString head = login.requestUrl(contractOf(record).chunkPath, query.head);
    const QString tail = query.tail;
    const bool wearers = std::is_same_v<Record, TBWKom>;
    return [head, tail, wearers](const TIdHTTPReply &reply) -> std::optional<QString> {
        const auto key =
            reply.header(QByteArray(contract::lastKeyHeader.data(), qsizetype(contract::lastKeyHeader.size())));
        // When the key header is missing or empty, no follow-up request is sent ahead.
        if (!key || key->isEmpty())
            return std::nullopt;
        // Any byte outside 0x21 to 0x7e, such as a blank or a control byte, drops the follow-up,
        // because the key text goes into the URL as it stands.
        for (const char c : *key)
            if (c < 0x21 || c > 0x7e)
                return std::nullopt;
        const QString keyText = QString::fromLatin1(*key);
        // The paging key the walk leaves after a row with that key text.
        return head + (wearers ? QString::number(exchange::wearerKey(keyText)) : keyText) + tail;
    };
}

} // namespace

QString chunkQueryOf(const LoginData &login, const TBWKom &record)
{
    return chunkQuery(login, record);
}

QString chunkQueryOf(const LoginData &login, const TWaeKom &record)
{
    return chunkQuery(login, record);
}

QString chunkQueryOf(const LoginData &login, const TWaschKom &record)
{
    return chunkQuery(login, record);
}

void TFPlivoraCom::FormCreate()
{
    resetCommon(BWTransfer);
    setStartPagingKey(BWTransfer);
    BWTransfer.FilterBewNr.clear();
    BWTransfer.FilterVorname.clear();
    BWTransfer.FilterName.clear();
    BWTransfer.FilterWB.clear();

    resetCommon(WAETransfer);
    setStartPagingKey(WAETransfer);
    resetLaundryFilters(WAETransfer);

    resetCommon(WASCHTransfer);
    setStartPagingKey(WASCHTransfer);
    resetLaundryFilters(WASCHTransfer);
}

template <typename Record>
void TFPlivoraCom::runCount(Record &record, Outcome done)
{
    TIdHTTP &http = m_login.IdHTTPPlivora;
    http.Request.setContentType(QStringLiteral("text/xml"));
    http.Request.setCharSet(QStringLiteral("us-ascii"));
    // The count request carries only the credentials, with no filters or paging key.
    const QString url = m_login.requestUrl(contractOf(record).countPath, m_login.credentialsQuery());
    // The count goes up before sending and comes down first thing in the callback, so
    // exchangeInFlight reports true until done runs.
    ++m_inFlight;
    // record is captured by reference and written when the reply arrives, so it must outlive the
    // exchange.
    http.GetAsync(url, this, [this, &record, done = std::move(done)](const QString &reply, std::exception_ptr error) {
        --m_inFlight;
        if (!error) {
            try {
                XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
                document.LoadFromXML(reply);
                const std::int32_t total = exchange::replyCount(document);
                // The total and Status change only after replyCount succeeds. A parse or count
                // error leaves both as they were and is handed to done in place of escaping the
                // callback.
                record.AnzahlDatensaetzeGesamt = total;
                record.Status = 0;
            } catch (...) {
                error = std::current_exception();
            }
        }
        done(error);
    });
}

template <typename Record>
void TFPlivoraCom::runChunk(Record &record, Outcome done)
{
    TIdHTTP &http = m_login.IdHTTPPlivora;
    http.Request.setContentType(QStringLiteral("text/html"));
    http.Request.setCharSet(QStringLiteral("UTF-8"));
    const QString url = m_login.requestUrl(contractOf(record).chunkPath, chunkQueryOf(m_login, record));
    const int asked = m_login.ZeilenJeAbruf;
    // Only a configured row count above the contract's standard chunk size adds gzip and the rows
    // header; at or below it the request is the standard one.
    const bool largerChunks = asked > contract::standardChunkRows;
    if (largerChunks) {
        http.Request.AcceptEncoding = QStringLiteral("gzip");
        http.Request.CustomHeaders = {{exchange::contractText(contract::rowsHeader), QString::number(asked)}};
    }
    ++m_inFlight;
    auto answered = [this, &record, asked, done = std::move(done)](const TIdHTTPReply &reply,
                                                                   std::exception_ptr error) {
        --m_inFlight;
        // The reply's own: with a request kept ahead, the channel's latest may be a later one.
        m_chunkRetryAfter = reply.retryAfter;
        // An empty reply (also any HTTP error status) keeps the previous one in place.
        if (!error && !reply.body.isEmpty()) {
            try {
                // Parsed on the channel's worker already; a reply without that is parsed here.
                if (const auto *parsed = std::any_cast<XmlParse>(&reply.prepared))
                    record.XMLFile.load(*parsed);
                else
                    record.XMLFile.LoadFromXML(reply.body);
                record.rowsInReply = exchange::confirmedRows(
                    reply.header(QByteArray(contract::rowsHeader.data(), qsizetype(contract::rowsHeader.size()))),
                    asked);
            } catch (...) {
                error = std::current_exception();
            }
        }
        record.Status = 2; // on every way out, so the data window always gets its turn back
        done(error);
    };
    // The request takes the settings along; the count and login requests that
    // share the client go out as before.
    // The reply is parsed on the channel's worker; with larger chunks the next
    // request may have gone out ahead already (see TIdHTTP::claimAhead).
    const TIdHTTP::Prepare parse = [](const TIdHTTPReply &reply) -> std::any {
        if (reply.body.isEmpty())
            return {};
        // XmlParse keeps a parse failure inside rather than throwing it. The error therefore
        // surfaces in XMLFile.load on this object's thread and lands in answered's catch.
        return XmlParse(reply.body);
    };
    try {
        // answered is copied into claimAhead and moved only into GetReplyAsync, so it is still
        // whole when the claim fails and the request has to be sent.
        if (!largerChunks)
            http.GetReplyAsync(url, this, std::move(answered), parse);
        else if (!http.claimAhead(url, this, answered))
            http.GetReplyAsync(url, this, std::move(answered), parse, followUpOf(m_login, record));
    } catch (...) {
        // The gzip and rows settings are cleared before the exception goes on, so they do not stay
        // on the shared client for the next request.
        http.Request.AcceptEncoding.clear();
        http.Request.CustomHeaders.clear();
        throw;
    }
    http.Request.AcceptEncoding.clear();
    http.Request.CustomHeaders.clear();
}

// The Init and GetChunk methods work on this object's own records.
void TFPlivoraCom::InitBewohnerCom(Outcome done)
{
    runCount(BWTransfer, std::move(done));
}

void TFPlivoraCom::InitWaescheCom(Outcome done)
{
    runCount(WAETransfer, std::move(done));
}

void TFPlivoraCom::InitWaschCom(Outcome done)
{
    runCount(WASCHTransfer, std::move(done));
}

void TFPlivoraCom::GetChunkBewohner(Outcome done)
{
    runChunk(BWTransfer, std::move(done));
}

void TFPlivoraCom::GetChunkWaesche(Outcome done)
{
    runChunk(WAETransfer, std::move(done));
}

void TFPlivoraCom::GetChunkWasch(Outcome done)
{
    runChunk(WASCHTransfer, std::move(done));
}

// countInto and chunkInto work on the caller's record, which must stay alive until done runs,
// because the callback writes into it by reference.
void TFPlivoraCom::countInto(TBWKom &record, Outcome done)
{
    runCount(record, std::move(done));
}

void TFPlivoraCom::countInto(TWaeKom &record, Outcome done)
{
    runCount(record, std::move(done));
}

void TFPlivoraCom::chunkInto(TBWKom &record, Outcome done)
{
    runChunk(record, std::move(done));
}

void TFPlivoraCom::chunkInto(TWaeKom &record, Outcome done)
{
    runChunk(record, std::move(done));
}
