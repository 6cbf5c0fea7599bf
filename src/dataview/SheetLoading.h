#pragma once

#include "dataview/ListLoader.h"
#include "exchange/RecordFields.h"
#include "exchange/UPlivoraCom.h"

#include <QColor>
#include <QString>

#include <exception>
#include <functional>

class TLabeledEdit;
class TShape;

namespace dataview {

class PaintPacer;

// How a lamp colour shows on screen.
QColor lampColour(Lamp lamp);

// One sheet's lamp and counter as its loader shows them.
class SheetControls final : public SheetView
{
public:
    SheetControls(TShape *lamp, TLabeledEdit *counter, PaintPacer &pacer, std::function<void()> initSheet);

    void showLamp(Lamp colour) override;
    void showCounter(const QString &text) override;
    void initSheet() override { m_initSheet(); }
    // Nothing else runs in the middle of a tick: replies come back queued, so
    // only painting is let through here.
    void processPendingMessages() override;

    // What the loader announced last, for the state in words.
    Lamp lastLamp() const { return m_lastLamp; }
    void onChange(std::function<void()> changed) { m_onChange = std::move(changed); }
    // The state in words follows once per tick or reply, not at each step of
    // it: at full pace that would be thousands of times a second.
    void announceChange();

private:
    TShape *m_lamp;
    TLabeledEdit *m_counter;
    PaintPacer &m_pacer;
    std::function<void()> m_initSheet;
    Lamp m_lastLamp = Lamp::Maroon;
    bool m_changed = false;
    std::function<void()> m_onChange;
};

// One list's loading as the data window drives it, whatever the list's record.
class SheetLoading
{
public:
    using Outcome = std::function<void(std::exception_ptr)>;

    virtual ~SheetLoading() = default;

    virtual bool serve() = 0;
    virtual bool takeOutcome(std::exception_ptr error) = 0;
    virtual void setOutcomeHandler(Outcome handler) = 0;
    virtual void readRows() = 0;
    virtual bool isPaused() const = 0;

    // The count exchange of the show, left out once the list has been counted.
    virtual bool counted() const = 0;
    virtual void count(Outcome done) = 0;
    // Stores a filter, converted for the query already, in the list's record.
    virtual void setFilter(contract::Field field, const QString &value) = 0;
    virtual void setGrowingRetryWait(bool grow) = 0;

    SheetControls &view() { return m_view; }

protected:
    explicit SheetLoading(SheetControls view) : m_view(std::move(view)) { }

    SheetControls m_view;
};

// A list's loading over its transfer record and exchanges in the exchange
// object, reached through FPlivoraCom when used: that object is created after
// the data window.
template <class Record, Record TFPlivoraCom::*transfer, void (TFPlivoraCom::*countExchange)(TFPlivoraCom::Outcome),
          void (TFPlivoraCom::*chunkExchange)(TFPlivoraCom::Outcome)>
class ComSheetLoading final
    : public SheetLoading
    , private ListExchange<Record>
{
public:
    ComSheetLoading(SheetControls view, StringGridModel &grid, bool &reloadFlag, bool &endFlag,
                    const contract::ListContract &list, Guard guard)
        : SheetLoading(std::move(view)), m_loader(*this, grid, m_view, reloadFlag, endFlag, list, std::move(guard))
    {
    }

    bool serve() override { return m_loader.serve(); }
    bool takeOutcome(std::exception_ptr error) override { return m_loader.takeOutcome(error); }
    void setOutcomeHandler(Outcome handler) override { m_loader.setOutcomeHandler(std::move(handler)); }
    void readRows() override { m_loader.readRows(); }
    void setGrowingRetryWait(bool grow) override { m_loader.setGrowingRetryWait(grow); }
    bool isPaused() const override { return m_loader.isPaused(); }
    bool counted() const override { return (FPlivoraCom->*transfer).Initialisiert; }
    void count(Outcome done) override { (FPlivoraCom->*countExchange)(std::move(done)); }
    void setFilter(contract::Field field, const QString &value) override
    {
        if (QString *filter = filterField(FPlivoraCom->*transfer, field))
            *filter = value;
    }

private:
    Record &record() override { return FPlivoraCom->*transfer; }
    void requestChunk(Outcome done) override { (FPlivoraCom->*chunkExchange)(std::move(done)); }
    bool busy() const override { return FPlivoraCom->exchangeInFlight(); }
    std::optional<std::chrono::milliseconds> retryAfter() const override { return FPlivoraCom->chunkRetryAfter(); }

    ListLoader<Record> m_loader;
};

using BewohnerLoading =
    ComSheetLoading<TBWKom, &TFPlivoraCom::BWTransfer, &TFPlivoraCom::InitBewohnerCom, &TFPlivoraCom::GetChunkBewohner>;
using WaescheLoading =
    ComSheetLoading<TWaeKom, &TFPlivoraCom::WAETransfer, &TFPlivoraCom::InitWaescheCom, &TFPlivoraCom::GetChunkWaesche>;
using WaschLoading =
    ComSheetLoading<TWaschKom, &TFPlivoraCom::WASCHTransfer, &TFPlivoraCom::InitWaschCom, &TFPlivoraCom::GetChunkWasch>;

} // namespace dataview
