// bench-report: reads the ledger back with text scanners and prints the slowest and repeated work.
//
// A ledger of a million rows is read in one pass without holding its text: each line's texts are
// interned (each distinct step, key and host stored once), so a row is a few numbers, and the
// rows are aggregated by hashing, not through ordered maps of strings. Whoever writes a ledger
// chooses its texts, so the hashes are keyed afresh on every run: no ledger can be made whose
// texts or (step, key) pairs all meet in one place of a table. Each host file is already
// in time order (apart from the odd pair of concurrent appends), so the rows are taken in time
// order by merging the runs that the files form while they are aggregated, never sorted or copied.
#include "quarn/src/bench_report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>

#include "base/arith.hpp"
#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "crypto/src/siphash.hpp"
#include "platform/file.hpp"
#include "platform/random.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/bench_ledger.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

namespace {

constexpr std::string_view kEmDash = "—";

constexpr std::string_view kStepNeedle = "\"step\":";
constexpr std::string_view kKeyNeedle = "\"key\":";
constexpr std::string_view kHostNeedle = "\"host\":";
constexpr std::string_view kDurationNeedle = "\"duration_ms\":";
constexpr std::string_view kTsNeedle = "\"ts_ms\":";
constexpr size_t kShortestRowLine = 51;
// A row marked failed holds exactly this text anywhere.
constexpr std::string_view kFailedMark = "\"ok\":false";

std::string needle_of(std::string_view name) {
    std::string needle;
    needle.reserve(name.size() + 3);
    needle += '"';
    needle += name;
    needle += "\":";
    return needle;
}

// The string value whose needle ends at `from`: a view into the line when it holds no backslash,
// else the value with each backslash's next character taken literally, built in `scratch`.
std::optional<std::string_view> scan_string_at(std::string_view line, size_t from, std::string& scratch) {
    size_t open = line.find('"', from);
    if (open == std::string_view::npos) return std::nullopt;
    size_t i = open + 1;
    size_t stop = line.find_first_of("\"\\", i);
    if (stop == std::string_view::npos) return std::nullopt;
    if (line[stop] == '"') return line.substr(i, stop - i);
    // Byte by byte is character by character here: the only special characters are ASCII, and
    // an escaped multi-byte character's remaining bytes are plain bytes.
    scratch.assign(line.substr(i, stop - i));
    for (i = stop; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') return std::string_view(scratch);
        if (c == '\\') {
            if (++i == line.size()) return std::nullopt;
            c = line[i];
        }
        scratch += c;
    }
    return std::nullopt;
}

std::optional<uint64_t> scan_number_at(std::string_view line, size_t from) {
    size_t end = from;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == from) return std::nullopt;
    return parse_u64(line.substr(from, end - from));
}

// Where the value after the first occurrence of each member's needle starts (npos when absent),
// and whether `"ok":false` occurs, found in one pass over the line's double quotes: every needle
// starts with one, so this finds what a search for each needle from the line's start finds.
struct Members {
    static constexpr size_t kNone = std::string_view::npos;
    size_t step = kNone, key = kNone, host = kNone, duration = kNone, ts = kNone;
    bool failed = false;
};

Members locate_members(std::string_view line) {
    Members m;
    auto take = [&](size_t quote, std::string_view needle, size_t& at) {
        if (at == Members::kNone && line.substr(quote).starts_with(needle)) at = quote + needle.size();
    };
    for (size_t q = line.find('"'); q != std::string_view::npos && q + 1 < line.size();
         q = line.find('"', q + 1)) {
        switch (line[q + 1]) {
            case 's':
                take(q, kStepNeedle, m.step);
                break;
            case 'k':
                take(q, kKeyNeedle, m.key);
                break;
            case 'h':
                take(q, kHostNeedle, m.host);
                break;
            case 'd':
                take(q, kDurationNeedle, m.duration);
                break;
            case 't':
                take(q, kTsNeedle, m.ts);
                break;
            case 'o':
                if (!m.failed) m.failed = line.substr(q).starts_with(kFailedMark);
                break;
            default:
                break;
        }
    }
    return m;
}

// One scanned line, its texts still views (into the line or the scratch strings).
struct ScannedRow {
    std::string_view step, key, host;
    uint64_t duration_ms = 0;
    uint64_t ts_ms = 0;
    bool ok = false;
};

struct ScanScratch {
    std::string step, key, host;
};

std::optional<ScannedRow> scan_row(std::string_view line, ScanScratch& scratch) {
    Members m = locate_members(line);
    if (m.step == Members::kNone || m.key == Members::kNone || m.host == Members::kNone ||
        m.duration == Members::kNone || m.ts == Members::kNone)
        return std::nullopt;
    auto step = scan_string_at(line, m.step, scratch.step);
    if (!step) return std::nullopt;
    auto key = scan_string_at(line, m.key, scratch.key);
    if (!key) return std::nullopt;
    auto host = scan_string_at(line, m.host, scratch.host);
    if (!host) return std::nullopt;
    auto duration = scan_number_at(line, m.duration);
    if (!duration) return std::nullopt;
    auto ts = scan_number_at(line, m.ts);
    if (!ts) return std::nullopt;
    return ScannedRow{*step, *key, *host, *duration, *ts, !m.failed};
}

// The key of one run's hashes, from the system's random source.
struct HashKey {
    uint64_t k0 = 0, k1 = 0;

    static HashKey fresh() {
        std::array<uint8_t, 16> bytes{};
        platform::os_random(bytes);
        HashKey key;
        std::memcpy(&key.k0, bytes.data(), 8);
        std::memcpy(&key.k1, bytes.data() + 8, 8);
        return key;
    }
    uint64_t of(std::string_view s) const { return siphash13(k0, k1, s); }
    uint64_t of(uint64_t v) const {
        char bytes[8];
        std::memcpy(bytes, &v, 8);
        return of(std::string_view(bytes, 8));
    }
};

// Each distinct text once, numbered densely in the order first seen.
class Interner {
  public:
    explicit Interner(const HashKey& key) : key_(key) {}

    uint32_t id(std::string_view s) {
        if (texts_.size() * 2 >= slots_.size()) grow();
        uint64_t h = key_.of(s);
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.id == kEmpty) {
                std::string_view stored = store(s);
                slot = Slot{h, stored.data(), static_cast<uint32_t>(stored.size()),
                            static_cast<uint32_t>(texts_.size())};
                texts_.push_back(stored);
                return slot.id;
            }
            if (slot.hash == h && std::string_view(slot.text, slot.size) == s) return slot.id;
        }
    }
    std::string_view text(uint32_t id) const { return texts_[id]; }
    size_t size() const { return texts_.size(); }

  private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    // The text is in the slot, so that a lookup touches the slot and the text only.
    struct Slot {
        uint64_t hash = 0;
        const char* text = nullptr;
        uint32_t size = 0;
        uint32_t id = kEmpty;
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
        size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.id == kEmpty) continue;
            size_t i = slot.hash & mask;
            while (slots_[i].id != kEmpty) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    // Copies the text into the current block (a new one when it does not fit): views stay valid.
    std::string_view store(std::string_view s) {
        if (s.size() > block_left_) {
            size_t size = std::max<size_t>(kBlock, s.size());
            blocks_.push_back(std::make_unique<char[]>(size));
            block_at_ = blocks_.back().get();
            block_left_ = size;
        }
        if (!s.empty()) std::memcpy(block_at_, s.data(), s.size());
        std::string_view stored(block_at_, s.size());
        block_at_ += s.size();
        block_left_ -= s.size();
        return stored;
    }

    static constexpr size_t kBlock = size_t{64} * 1024;
    HashKey key_;
    std::vector<Slot> slots_;
    std::vector<std::string_view> texts_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* block_at_ = nullptr;
    size_t block_left_ = 0;
};

// A set of step and key pairs, open addressing over their packed ids.
class PairSet {
  public:
    explicit PairSet(const HashKey& key) : key_(key) {}

    // True when the pair was not in the set yet.
    bool insert(uint32_t a, uint32_t b) {
        if (count_ * 2 >= slots_.size()) grow();
        uint64_t v = (uint64_t{a} << 32 | b) + 1;  // 0 marks an empty slot
        size_t mask = slots_.size() - 1;
        for (size_t i = key_.of(v) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == v) return false;
            if (slots_[i] == 0) {
                slots_[i] = v;
                ++count_;
                return true;
            }
        }
    }

  private:
    void grow() {
        std::vector<uint64_t> old = std::move(slots_);
        slots_.assign(std::max<size_t>(256, old.size() * 2), 0);
        size_t mask = slots_.size() - 1;
        for (uint64_t v : old) {
            if (v == 0) continue;
            size_t i = key_.of(v) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = v;
        }
    }

    HashKey key_;
    std::vector<uint64_t> slots_;
    size_t count_ = 0;
};

struct LedgerRow {
    uint64_t ts_ms;
    uint64_t duration_ms;
    uint32_t step, key, host;  // ids in their interners
    bool ok;
};

// The rows as read, their texts interned, and where each run of rows in time order starts.
struct Ledger {
    HashKey hash_key = HashKey::fresh();
    Interner steps{hash_key}, keys{hash_key}, hosts{hash_key};
    std::vector<LedgerRow> rows;
    std::vector<size_t> run_starts;

    void add(const ScannedRow& r) {
        // A host file names one host, line after line.
        if (hosts.size() == 0 || r.host != hosts.text(last_host_)) last_host_ = hosts.id(r.host);
        if (rows.size() > file_start_ && r.ts_ms < rows.back().ts_ms) run_starts.push_back(rows.size());
        rows.push_back(LedgerRow{r.ts_ms, r.duration_ms, steps.id(r.step), keys.id(r.key), last_host_, r.ok});
    }
    void begin_file() {
        file_start_ = rows.size();
        run_starts.push_back(rows.size());
    }
    // A file that turned out unreadable gives no rows (its texts stay interned, unused).
    void drop_file() {
        rows.resize(file_start_);
        while (!run_starts.empty() && run_starts.back() >= file_start_) run_starts.pop_back();
    }

  private:
    size_t file_start_ = 0;
    uint32_t last_host_ = 0;
};

struct Run {
    size_t at, end;
};

// The non-empty runs, in reading order.
std::vector<Run> runs_of(const Ledger& ledger) {
    std::vector<Run> runs;
    for (size_t i = 0; i < ledger.run_starts.size(); ++i) {
        size_t end = i + 1 < ledger.run_starts.size() ? ledger.run_starts[i + 1] : ledger.rows.size();
        if (ledger.run_starts[i] < end) runs.push_back(Run{ledger.run_starts[i], end});
    }
    return runs;
}

// Hands `visit` every row in time order, rows of equal time in reading order, as a stable sort
// would leave them: a merge of the runs, so the rows are neither sorted nor copied.
template <class Visit>
void for_each_in_time_order(const Ledger& ledger, Visit visit) {
    const std::vector<LedgerRow>& rows = ledger.rows;
    std::vector<Run> runs = runs_of(ledger);
    // A heap of runs by their next row's time; of equal times, the run read first comes first.
    auto after = [&](size_t a, size_t b) {
        uint64_t ta = rows[runs[a].at].ts_ms, tb = rows[runs[b].at].ts_ms;
        return ta != tb ? ta > tb : a > b;
    };
    std::vector<size_t> heap(runs.size());
    for (size_t i = 0; i < heap.size(); ++i) heap[i] = i;
    std::make_heap(heap.begin(), heap.end(), after);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        Run& run = runs[heap.back()];
        visit(rows[run.at]);
        if (++run.at < run.end)
            std::push_heap(heap.begin(), heap.end(), after);
        else
            heap.pop_back();
    }
}

// The newest time: the largest of the runs' last rows.
uint64_t newest_ts(const Ledger& ledger) {
    uint64_t newest = 0;
    for (const Run& run : runs_of(ledger)) newest = std::max(newest, ledger.rows[run.end - 1].ts_ms);
    return newest;
}

// Reads one ledger file into `ledger`, line by line as `lines` splits a text. The file counts only
// when all of it is valid UTF-8: a line feed never falls inside a character, so checking each line
// checks the whole.
void read_ledger_file(const std::string& path, Ledger& ledger) {
    ledger.begin_file();
    ScanScratch scratch;
    bool valid = true;
    auto line = [&](std::string_view text) {
        if (!is_utf8(text)) {
            valid = false;
            return;
        }
        if (auto row = scan_row(text, scratch)) ledger.add(*row);
    };
    auto ended_line = [&](std::string_view text) {
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        line(text);
    };
    std::string carry;  // the start of a line that the next piece ends
    auto read = read_data_chunks(path, size_t{256} * 1024, [&](std::string_view piece) {
        if (!valid) return;
        size_t from = 0;
        if (!carry.empty()) {
            size_t nl = piece.find('\n');
            if (nl == std::string_view::npos) {
                carry.append(piece);
                return;
            }
            carry.append(piece.substr(0, nl));
            ended_line(carry);
            carry.clear();
            from = nl + 1;
        }
        for (size_t nl; from < piece.size() && (nl = piece.find('\n', from)) != std::string_view::npos;
             from = nl + 1)
            ended_line(piece.substr(from, nl - from));
        carry.assign(piece.substr(from));
    });
    // The last line without a line feed is a line too, kept as it is.
    if (read && valid && !carry.empty()) line(carry);
    if (!read || !valid) ledger.drop_file();
}

Ledger load_ledger(const std::string& folder) {
    Ledger ledger;
    auto entries = list_dir_sorted(folder);
    if (!entries) return ledger;
    std::vector<std::string> files;
    // The shortest line that scans has 50 characters and a line feed. Reserving for that many rows
    // costs only address space, and the rows are never copied to a larger array while read.
    size_t most_rows = 0;
    for (const auto& entry : *entries) {
        // A file named just ".jsonl" has no extension, but an empty host name writes exactly that.
        if (extension(entry.name) != "jsonl" && entry.name != ".jsonl") continue;
        files.push_back(join(folder, entry.name));
        auto info = platform::stat_path(files.back());
        if (info && info->kind == NodeKind::File)
            most_rows += static_cast<size_t>(info->size) / kShortestRowLine + 1;
    }
    ledger.rows.reserve(most_rows);
    for (const auto& file : files) read_ledger_file(file, ledger);
    return ledger;
}

Ledger ledger_of(const std::vector<BenchRow>& rows) {
    Ledger ledger;
    ledger.begin_file();
    for (const auto& r : rows) ledger.add(ScannedRow{r.step, r.key, r.host, r.duration_ms, r.ts_ms, r.ok});
    ledger.run_starts = {0};  // taken in the order given, as one run
    return ledger;
}

// The aggregates of one set of rows, fed in order: the ok rows by step.
class StepSums {
  public:
    struct Sums {
        uint64_t runs = 0, total_ms = 0, slowest_ms = 0, repeat_ms = 0, repeats = 0;
    };

    explicit StepSums(const Ledger& ledger)
        : ledger_(ledger), by_step_(ledger.steps.size()), seen_(ledger.hash_key) {}

    void add(const LedgerRow& row) {
        if (!row.ok) return;
        Sums& s = by_step_[row.step];
        s.runs += 1;
        s.total_ms = saturating_add(s.total_ms, row.duration_ms);
        s.slowest_ms = std::max(s.slowest_ms, row.duration_ms);
        if (!seen_.insert(row.step, row.key)) {
            s.repeat_ms = saturating_add(s.repeat_ms, row.duration_ms);
            s.repeats += 1;
        }
    }

    // The sums of the step with this id (all zero when it had no ok row).
    const Sums& of(uint32_t step) const { return by_step_[step]; }

    // The ids of the steps with ok rows, by total time descending, equal totals in byte order of
    // the step.
    std::vector<uint32_t> sorted() const {
        std::vector<uint32_t> out;
        for (uint32_t id = 0; id < by_step_.size(); ++id)
            if (by_step_[id].runs != 0) out.push_back(id);
        // string_view compares with char_traits<char>, which orders bytes as unsigned char.
        std::sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) {
            uint64_t ta = by_step_[a].total_ms, tb = by_step_[b].total_ms;
            return ta != tb ? ta > tb : ledger_.steps.text(a) < ledger_.steps.text(b);
        });
        return out;
    }

  private:
    const Ledger& ledger_;
    std::vector<Sums> by_step_;
    PairSet seen_;
};

BenchRow bench_row(const Ledger& ledger, const LedgerRow& r) {
    return BenchRow{std::string(ledger.steps.text(r.step)),
                    std::string(ledger.keys.text(r.key)),
                    std::string(ledger.hosts.text(r.host)),
                    r.duration_ms,
                    r.ts_ms,
                    r.ok};
}

}  // namespace

std::optional<std::string> scan_string_field(std::string_view line, std::string_view name) {
    std::string needle = needle_of(name);
    size_t at = line.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    std::string scratch;
    auto value = scan_string_at(line, at + needle.size(), scratch);
    if (!value) return std::nullopt;
    return std::string(*value);
}

std::optional<uint64_t> scan_number_field(std::string_view line, std::string_view name) {
    std::string needle = needle_of(name);
    size_t at = line.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    return scan_number_at(line, at + needle.size());
}

std::optional<BenchRow> parse_row(std::string_view line) {
    ScanScratch scratch;
    auto row = scan_row(line, scratch);
    if (!row) return std::nullopt;
    return BenchRow{std::string(row->step),
                    std::string(row->key),
                    std::string(row->host),
                    row->duration_ms,
                    row->ts_ms,
                    row->ok};
}

std::vector<BenchRow> read_ledger(const std::string& folder) {
    Ledger ledger = load_ledger(folder);
    std::vector<BenchRow> rows;
    rows.reserve(ledger.rows.size());
    for_each_in_time_order(ledger, [&](const LedgerRow& r) { rows.push_back(bench_row(ledger, r)); });
    return rows;
}

std::vector<StepAggregate> aggregate_steps(const std::vector<BenchRow>& rows) {
    Ledger ledger = ledger_of(rows);
    StepSums sums(ledger);
    for (const LedgerRow& row : ledger.rows) sums.add(row);
    std::vector<StepAggregate> out;
    for (uint32_t id : sums.sorted()) {
        const StepSums::Sums& s = sums.of(id);
        out.push_back(StepAggregate{std::string(ledger.steps.text(id)), s.runs, s.total_ms, s.slowest_ms,
                                    s.repeat_ms, s.repeats});
    }
    return out;
}

std::string format_duration_ms(uint64_t ms) {
    double secs = static_cast<double>(ms) / 1000.0;
    if (secs < 60.0) return fmt_fixed(secs, 1) + "s";
    auto minutes = static_cast<uint64_t>(std::floor(secs / 60.0));
    auto rest = static_cast<unsigned>(std::floor(std::fmod(secs, 60.0)));
    std::string out = std::to_string(minutes);
    out += 'm';
    if (rest < 10) out += '0';
    out += std::to_string(rest);
    out += 's';
    return out;
}

namespace {

// The step as a report line shows it, padded to 40 characters. A step as long as the ledger's
// longest line is copied once here (and once more by the stream that writes it), never again.
std::string shown_step(std::string_view step) {
    std::string shown = escape_controls(step);
    size_t n = char_count(shown);
    if (n < 40) shown.append(40 - n, ' ');
    return shown;
}

// Writes the report piece by piece, so that no line is built twice.
void render(const Ledger& ledger, size_t top, std::optional<uint64_t> window_ms, std::ostream& out) {
    const std::vector<LedgerRow>& rows = ledger.rows;
    if (rows.empty()) {
        out << "bench ledger is empty " << kEmDash << " nothing has been wrapped yet.\n";
        return;
    }

    // The current set is the rows from the cutoff on, the prior set the rest, each in time order.
    uint64_t cutoff = 0;
    if (window_ms) {
        uint64_t newest = newest_ts(ledger);
        cutoff = newest > *window_ms ? newest - *window_ms : 0;
    }
    StepSums current(ledger), prior(ledger);
    size_t current_rows = 0, failed = 0;
    for_each_in_time_order(ledger, [&](const LedgerRow& row) {
        if (row.ts_ms < cutoff) {
            prior.add(row);
            return;
        }
        current.add(row);
        current_rows += 1;
        if (!row.ok) failed += 1;
    });
    std::vector<uint32_t> now = current.sorted();

    out << "bench report " << kEmDash << ' ' << current_rows << " row(s), " << now.size() << " step(s)";
    if (failed != 0) out << ", " << failed << " failed row(s) excluded from the aggregates";
    out << "\n\nSLOWEST STEPS (by total time)\n";
    for (size_t i = 0; i < now.size() && i < top; ++i) {
        const StepSums::Sums& agg = current.of(now[i]);
        out << "  " << pad_left(format_duration_ms(agg.total_ms), 9) << "  "
            << shown_step(ledger.steps.text(now[i])) << ' ' << agg.runs << " run(s), slowest "
            << format_duration_ms(agg.slowest_ms);
        // The same step of the prior set: the same text, so the same id.
        const StepSums::Sums& p = prior.of(now[i]);
        if (p.runs != 0) {
            double now_avg = static_cast<double>(agg.total_ms) / static_cast<double>(agg.runs);
            double prior_avg = static_cast<double>(p.total_ms) / static_cast<double>(p.runs);
            if (prior_avg > 0.0) {
                double change = (now_avg - prior_avg) / prior_avg * 100.0;
                out << "  (" << fmt_fixed(change, 0, Sign::Always) << "% per run vs the prior window)";
            }
        }
        out << '\n';
    }
    out << "\nREPEATED WORK (same step, same input key " << kEmDash << " candidate waste)\n";
    bool any = false;
    for (uint32_t id : now) {
        const StepSums::Sums& agg = current.of(id);
        if (agg.repeats == 0) continue;
        any = true;
        out << "  " << pad_left(format_duration_ms(agg.repeat_ms), 9) << "  "
            << shown_step(ledger.steps.text(id)) << ' ' << agg.repeats << " repeat(s)\n";
    }
    if (!any) {
        out << "  none " << kEmDash << " every step ran once per input key.\n";
        return;
    }
    out << "  A repeat is not automatically waste " << kEmDash << " a rerun after a fix is legitimate.\n";
    out << "  It is a candidate: the two-runs-per-sha class was found exactly here.\n";
}

}  // namespace

std::string render_report(const std::vector<BenchRow>& rows, size_t top, std::optional<uint64_t> window_ms) {
    std::ostringstream out;
    render(ledger_of(rows), top, window_ms, out);
    return std::move(out).str();
}

void bench_report(Ctx& ctx, const Words& words) {
    // "--ledger=x" or a misspelt option would otherwise report on the default ledger.
    refuse_unknown_options(ctx, words,
                           "usage: quarn bench-report [--top <n>] [--window-hours <h>] [--ledger <dir>]\n",
                           {"--ledger", "--top", "--window-hours"});
    std::string folder = ledger_dir(ctx, words);
    size_t top = 15;
    if (auto v = arg_value(words, "--top"))
        if (auto n = parse_uint<size_t>(*v)) top = *n;
    std::optional<uint64_t> window_ms;
    if (auto v = arg_value(words, "--window-hours")) {
        if (auto hours = parse_u64(*v)) window_ms = saturating_mul(*hours, 3'600'000);
    }
    Ledger ledger = load_ledger(folder);
    write_line(ctx.out, "ledger: " + escape_controls(folder));
    ctx.out << "row fields: step, key, host, duration_ms, ts_ms, ok\n";
    render(ledger, top, window_ms, ctx.out);
}

}  // namespace quarn
