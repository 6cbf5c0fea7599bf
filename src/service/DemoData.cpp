/*
 * Fills the store with reproducible demo data. For each customer, one Draw seeded from the
 * customer's index is shared by fillWearers, drawLaundry and fillItems in that fixed order, so
 * each customer's rows depend only on the sizes, the index and `today`. drawLaundry builds every
 * item and pass in memory before anything is stored. This lets each item row carry the state of
 * its latest pass, and lets wash ids follow receipt order across all items. fillDemoData creates
 * the schema and fills all customers inside one transaction, committing only after the last
 * customer.
 */
#include "service/DemoData.h"

#include "service/DayDate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace service {

namespace {

// SplitMix64: small, and unlike the standard distributions the same on every platform.
class Draw
{
public:
    explicit Draw(std::uint64_t seed) : m_state(seed) { }

    // Adds the fixed increment to the state, wrapping modulo 2^64 as unsigned arithmetic does,
    // then mixes the result. Each call changes the state, so the order of calls decides every
    // later value.
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    // lo .. hi inclusive
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    // Compares a value in 0..99 against `percent`: chance(12) is true for 12 of the 100 values,
    // chance(0) never and chance(100) always.
    bool chance(int percent) { return below(100) < percent; }
    // N is deduced from the array's bound, so this takes only real arrays, not pointers, and every
    // entry can be picked.
    template <typename T, std::size_t N>
    const T &pick(const T (&list)[N])
    {
        return list[below(static_cast<int>(N))];
    }

private:
    // The only state; it starts at the seed, so equal seeds give equal sequences.
    std::uint64_t m_state;
};

const char *const firstNames[] = {
    "Anna",        "Bärbel",    "Brigitte", "Christa",   "Dörte",     "Elfriede", "Erika",     "Gisela",
    "Gertrud",     "Hannelore", "Helga",    "Ingrid",    "Irmgard",   "Käthe",    "Liselotte", "Margarete",
    "Renate",      "Ursula",    "Gudrun",   "Hildegard", "Jürgen",    "Björn",    "Sönke",     "Jörg",
    "Rüdiger",     "Günter",    "Horst",    "Heinz",     "Manfred",   "Klaus",    "Wolfgang",  "Karl-Heinz",
    "Hans-Jürgen", "Gerhard",   "Walter",   "Ernst",     "Friedrich", "Dieter",   "Jens-Uwe",  "Lütje",
};

const char *const surnames[] = {
    "Müller",  "Schmidt", "Schneider", "Fischer",  "Weber",  "Meyer",    "Wagner",   "Becker",  "Schulz",  "Hoffmann",
    "Schäfer", "Koch",    "Bauer",     "Richter",  "Klein",  "Wolf",     "Schröder", "Neumann", "Schwarz", "Zimmermann",
    "Braun",   "Krüger",  "Hofmann",   "Hartmann", "Lange",  "Schmitt",  "Werner",   "Schmitz", "Krause",  "Meier",
    "Lehmann", "Köhler",  "Herrmann",  "König",    "Walter", "Mayer",    "Huber",    "Kaiser",  "Fuchs",   "Peters",
    "Scholz",  "Möller",  "Weiß",      "Jung",     "Hahn",   "Schubert", "Vogel",    "Günther", "Keller",  "Böhm",
    "Jäger",   "Groß",    "Krämer",    "Strauß",   "Heß",    "Voß",      "Kühn",     "Öztürk",  "Ähnlich", "Übel",
    "Dörfler", "Büttner", "Fußmann",   "Löffler",  "Nößler", "Rößler",   "Sänger",   "Tränkle", "Wüst",    "Zöllner",
};

// Joined to a drawn surname with a hyphen for about 12% of wearers.
const char *const secondSurnames[] = {
    "Lüdenscheidt", "Wüstenhagen", "Schönfeld", "Großmann", "Weißenborn", "Bäumler", "Köster", "Brückner",
};

// `floor` becomes the leading digit of the wearer's room number; `deliveryAddress` is stored as
// the wearer's delivery address id.
struct LivingArea
{
    const char *name;
    int deliveryAddress;
    int floor;
};

// A wearer takes its name, delivery address and floor from one picked entry, so these three always
// belong together.
const LivingArea livingAreas[] = {
    {"Wohnbereich Sonnenhof", 11, 0}, {"Wohnbereich Rosengarten", 12, 1}, {"Haus Lindenallee 2. OG", 13, 2},
    {"Haus Lindenallee EG", 14, 0},   {"Wohnbereich Mühlenbach", 15, 1},  {"Haus Ährenfeld 1. OG", 16, 1},
    {"Wohngruppe Seeblick", 17, 3},   {"Station Kastanienhöhe", 18, 2},
};

// One entry of `sizes` is drawn per item; `maxWashes` is stored as the item's maximum wash count.
struct Article
{
    const char *number;
    const char *name;
    std::vector<const char *> sizes;
    int maxWashes;
};

const Article articles[] = {
    {"1010", "Kasack weiß", {"S", "M", "L", "XL", "XXL"}, 100},
    {"1011", "Kasack hellblau", {"S", "M", "L", "XL"}, 100},
    {"1020", "Hose blau", {"40", "42", "44", "46", "48", "50", "52", "54"}, 120},
    {"1021", "Hose weiß", {"40", "42", "44", "46", "48", "50"}, 120},
    {"1030", "Poloshirt rot", {"S", "M", "L", "XL", "XXL"}, 80},
    {"1040", "Nachthemd geblümt", {"M", "L", "XL"}, 60},
    {"1050", "Strickjacke grau", {"M", "L", "XL"}, 50},
    {"1060", "Schlafanzug gestreift", {"48", "50", "52", "54", "56"}, 60},
    {"1070", "Bluse weiß", {"38", "40", "42", "44", "46"}, 70},
    {"1080", "Oberhemd hellblau", {"39/40", "41/42", "43/44"}, 80},
    {"1090", "Jogginghose schwarz", {"M", "L", "XL", "XXL"}, 80},
    {"1100", "Bademantel Frottee", {"L", "XL"}, 50},
    {"1110", "Unterhemd weiß", {"5", "6", "7", "8"}, 60},
    {"1120", "Pullover grün", {"M", "L", "XL"}, 50},
    {"1130", "Kittelschürze blau-weiß", {"40", "42", "44", "46"}, 90},
    {"1140", "Socken schwarz (Paar)", {"39-42", "43-46"}, 40},
    {"1150", "Rock dunkelblau", {"38", "40", "42", "44"}, 60},
    {"1160", "Weste Fleece anthrazit", {"M", "L", "XL"}, 60},
};

// `item` indexes Laundry::items; `dispatched` is nullopt while the item has not come back from
// this pass.
struct Pass
{
    int item;
    int day; // days since the epoch
    std::optional<int> dispatched;
    std::string batch;
    int number; // 1 for the item's first receipt
};

// Day 0 is 1970-01-01 (sys_days epoch), so 10957 gives "2000-01-01".
std::string dateOf(int day)
{
    return isoText(std::chrono::sys_days{std::chrono::days{day}});
}

// Two-digit year, month, day and machine: a receipt on 2024-03-05 in machine 2 gives "240305-2".
std::string batchOf(int day, int machine)
{
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day}}};
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%02d%02u%02u-%d", static_cast<int>(ymd.year()) % 100,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), machine);
    return buffer;
}

// A missing day is stored as SQL NULL, not as an empty text.
void bindDate(SqliteStatement &s, const char *name, const std::optional<int> &day)
{
    if (day)
        s.bind(name, std::string_view(dateOf(*day)));
    else
        s.bindNull(name);
}

// Inverse of dateOf: 2000-01-01 gives 10957.
int dayNumber(std::chrono::year_month_day day)
{
    return static_cast<int>(std::chrono::sys_days{day}.time_since_epoch().count());
}

// Index 0 gives "S000001"; from index 999999 on, the number grows past six digits ("S1000000").
std::string itemIdOf(std::size_t index)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "S%06zu", index + 1);
    return buffer;
}

// Wearers numbered upwards from 101 in small steps; returns their numbers.
std::vector<int> fillWearers(SqliteDatabase &db, const std::string &customer, Draw &draw, int count)
{
    // Prepared once and reused: each row binds all parameters, steps, and resets so the statement
    // can run again.
    SqliteStatement wearer =
        db.prepare("INSERT INTO wearer (customer, traeger_nr, name, vorname, zimmernummer, liefer_adr_id, wohnbereich)"
                   " VALUES (:customer, :nr, :name, :vorname, :zimmer, :liefer, :wb)");
    std::vector<int> wearerNumbers;
    // Starting at 100 with steps of 1 to 3 makes the first number 101..103 and keeps the numbers
    // strictly rising, so no two wearers of a customer share one.
    int number = 100;
    for (int i = 0; i < count; ++i) {
        number += draw.between(1, 3);
        wearerNumbers.push_back(number);
        std::string surname = draw.pick(surnames);
        // Forces this name at i = 5, 42, 79, ..., so any run with more than five wearers contains
        // it.
        if (i % 37 == 5)
            surname = "Müller-Lüdenscheidt";
        else if (draw.chance(12))
            surname = surname + "-" + draw.pick(secondSurnames);
        const LivingArea &area = draw.pick(livingAreas);
        char room[16];
        // Floor and a two-digit room: floor 2 and draw 7 give "2.07".
        std::snprintf(room, sizeof room, "%d.%02d", area.floor, draw.between(1, 40));
        wearer.bind(":customer", std::string_view(customer));
        wearer.bind(":nr", std::int64_t{number});
        wearer.bind(":name", std::string_view(surname));
        wearer.bind(":vorname", std::string_view(draw.pick(firstNames)));
        wearer.bind(":zimmer", std::string_view(room));
        wearer.bind(":liefer", std::int64_t{area.deliveryAddress});
        wearer.bind(":wb", std::string_view(area.name));
        wearer.step();
        wearer.reset();
    }
    return wearerNumbers;
}

struct Item
{
    int wearer;
    const Article *article;
    const char *size;
    int created;
    std::vector<int> passes; // indexes into Laundry::passes
};

// The items and every pass of them through the laundry, drawn before either is stored.
struct Laundry
{
    std::vector<Item> items;
    std::vector<Pass> passes; // in the order the laundry received them
};

// Items go to random wearers (wearer 0 if there are none) with creation days from 2000-01-01 to 14
// days before `today`. The `sizes.washes` passes are spread over the items at random, each pass
// landing on one item.
Laundry drawLaundry(Draw &draw, const std::vector<int> &wearerNumbers, const DemoSizes &sizes, int today)
{
    const int firstDay = dayNumber(std::chrono::year(2000) / std::chrono::January / std::chrono::day(1));
    // Leaves at least 14 days between an item's creation and `today` for its passes, except when
    // `today` is itself close to the first day.
    const int lastCreated = std::max(firstDay, today - 14);
    Laundry laundry;
    std::vector<Item> &items = laundry.items;
    items.reserve(static_cast<std::size_t>(sizes.items));
    for (int i = 0; i < sizes.items; ++i) {
        const Article &article = draw.pick(articles);
        items.push_back({wearerNumbers.empty() ? 0 : wearerNumbers[draw.below(static_cast<int>(wearerNumbers.size()))],
                         &article,
                         article.sizes[draw.below(static_cast<int>(article.sizes.size()))],
                         draw.between(firstDay, lastCreated),
                         {}});
    }

    std::vector<Pass> &passes = laundry.passes;
    if (!items.empty()) {
        // How many passes each item gets; the counts add up to sizes.washes.
        std::vector<int> perItem(items.size(), 0);
        for (int w = 0; w < sizes.washes; ++w)
            ++perItem[draw.below(static_cast<int>(items.size()))];
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::vector<int> days;
            for (int k = 0; k < perItem[i]; ++k)
                days.push_back(draw.between(items[i].created, today));
            // Sorted so the k-th pass is the item's k-th receipt. Two receipts can fall on the
            // same day.
            std::sort(days.begin(), days.end());
            for (std::size_t k = 0; k < days.size(); ++k) {
                const bool last = k + 1 == days.size();
                // Back 1 to 3 days after receipt, capped at the next receipt. Receipts on days 10
                // and 11 with a draw of 3 give min(13, 11) = 11. Because of the cap, only the last
                // pass can end after `today`.
                int back = days[k] + draw.between(1, 3);
                if (!last)
                    back = std::min(back, days[k + 1]); // back at the wearer before it comes in again
                Pass pass{static_cast<int>(i), days[k], back, {}, static_cast<int>(k) + 1};
                pass.batch = batchOf(days[k], draw.between(1, 4));
                // A dispatch after `today` has not happened yet. The last pass is also held back
                // in about 3% of cases.
                if (*pass.dispatched > today || (last && draw.chance(3)))
                    pass.dispatched.reset(); // still in the laundry or the sewing room
                passes.push_back(std::move(pass));
            }
        }
    }
    // Wash processes are numbered in the order the laundry received them.
    std::stable_sort(passes.begin(), passes.end(), [](const Pass &a, const Pass &b) { return a.day < b.day; });
    // Runs over the sorted passes. The stable sort keeps an item's same-day passes in their drawn
    // order, so each item's list stays in pass-number order, and its back() is its latest pass.
    for (std::size_t p = 0; p < passes.size(); ++p)
        items[static_cast<std::size_t>(passes[p].item)].passes.push_back(static_cast<int>(p));
    return laundry;
}

// The items "S000001"..., each with the state of its latest pass.
void fillItems(SqliteDatabase &db, const std::string &customer, Draw &draw, const Laundry &laundry)
{
    SqliteStatement item = db.prepare(
        "INSERT INTO item (customer, waesche_id, traeger_nr, art_nr, artikel, ort, anz_eingang, angelegt, eingang,"
        " ausgang, letzte_charge, groesse, max_wasch) VALUES (:customer, :id, :nr, :art_nr, :artikel, :ort,"
        " :anz, :angelegt, :eingang, :ausgang, :charge, :groesse, :max)");
    for (std::size_t i = 0; i < laundry.items.size(); ++i) {
        const Item &it = laundry.items[i];
        // The latest pass, by the ordering built in drawLaundry; items without passes have none.
        const Pass *last = it.passes.empty() ? nullptr : &laundry.passes[static_cast<std::size_t>(it.passes.back())];
        // Items never washed or already dispatched are with the wearer or the living area; items
        // not yet dispatched are in the laundry or the sewing room.
        const char *place = !last || last->dispatched ? (draw.chance(80) ? "Bewohner" : "Wohnbereich")
                                                      : (draw.chance(75) ? "Wäscherei" : "Nähstube");
        item.bind(":customer", std::string_view(customer));
        item.bind(":id", std::string_view(itemIdOf(i)));
        item.bind(":nr", std::int64_t{it.wearer});
        item.bind(":art_nr", std::string_view(it.article->number));
        item.bind(":artikel", std::string_view(it.article->name));
        item.bind(":ort", std::string_view(place));
        // The number of passes, which equals the latest pass's `number`.
        item.bind(":anz", static_cast<std::int64_t>(it.passes.size()));
        item.bind(":angelegt", std::string_view(dateOf(it.created)));
        bindDate(item, ":eingang", last ? std::optional<int>(last->day) : std::nullopt);
        bindDate(item, ":ausgang", last ? last->dispatched : std::nullopt);
        // Items never washed get an empty batch text rather than NULL.
        item.bind(":charge", std::string_view(last ? last->batch : std::string()));
        item.bind(":groesse", std::string_view(it.size));
        item.bind(":max", std::int64_t{it.article->maxWashes});
        item.step();
        item.reset();
    }
}

// One wash process per pass, numbered from 1.
void fillWashes(SqliteDatabase &db, const std::string &customer, const Laundry &laundry)
{
    // Draws nothing, so it can follow fillItems without changing any other draw.
    SqliteStatement wash =
        db.prepare("INSERT INTO wash_process (customer, wash_id, waesche_id, anz_eingang, eingang, ausgang, charge)"
                   " VALUES (:customer, :id, :item, :anz, :eingang, :ausgang, :charge)");
    for (std::size_t p = 0; p < laundry.passes.size(); ++p) {
        const Pass &pass = laundry.passes[p];
        wash.bind(":customer", std::string_view(customer));
        // Ids 1, 2, ... follow Laundry::passes, which drawLaundry sorted by receipt day.
        wash.bind(":id", static_cast<std::int64_t>(p + 1));
        wash.bind(":item", std::string_view(itemIdOf(static_cast<std::size_t>(pass.item))));
        wash.bind(":anz", std::int64_t{pass.number});
        bindDate(wash, ":eingang", pass.day);
        bindDate(wash, ":ausgang", pass.dispatched);
        wash.bind(":charge", std::string_view(pass.batch));
        wash.step();
        wash.reset();
    }
}

// The seed differs per customer index, so customers get different but repeatable data. The calls
// must stay in this order because wearers, laundry and items share `draw`.
void fillCustomer(SqliteDatabase &db, const std::string &customer, int index, const DemoSizes &sizes, int today)
{
    Draw draw(0x504C49564F5241ull + static_cast<std::uint64_t>(index)); // "PLIVORA"
    const std::vector<int> wearerNumbers = fillWearers(db, customer, draw, sizes.wearers);
    const Laundry laundry = drawLaundry(draw, wearerNumbers, sizes, today);
    fillItems(db, customer, draw, laundry);
    fillWashes(db, customer, laundry);
}

} // namespace

// Customers are numbered "1001", "1002", ... by position. Each gets its password hashed with
// `pbkdf2Iterations` before its rows are added. The schema is created inside the same transaction
// as the data.
std::vector<DemoCustomer> fillDemoData(SqliteStore &store, const DemoSizes &sizes, std::chrono::sys_days today,
                                       int pbkdf2Iterations)
{
    SqliteDatabase &db = store.database();
    SqliteTransaction transaction(db);
    store.createSchema();
    std::vector<DemoCustomer> customers;
    // Today as days since 1970-01-01, the unit every Pass and Item day uses.
    const int todayNumber = static_cast<int>(today.time_since_epoch().count());
    for (int c = 0; c < sizes.customers; ++c) {
        DemoCustomer customer{std::to_string(1001 + c), demoPassword};
        store.setCustomer(customer.number, hashPassword(customer.password, pbkdf2Iterations));
        fillCustomer(db, customer.number, c, sizes, todayNumber);
        customers.push_back(std::move(customer));
    }
    transaction.commit();
    return customers;
}

} // namespace service
