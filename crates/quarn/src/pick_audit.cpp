/*
 * Audits the cherry-picks of a git range against the commits of one or more lane ranges, running
 * git as a child process for every read. pick_audit checks the arguments, and audit_picks lists
 * the picks and the lane commits with rev-list. It pairs each pick with a lane commit, either
 * through a --pair whose pick revision resolves to it or through a subject that exactly one lane
 * commit carries. It then compares the changed lines of the two patches. report_lines renders the
 * records for stdout, failure_lines writes the loss and unclassified counts for stderr, and
 * audit_exit_code turns the same records into the exit code.
 */
#include "quarn/src/pick_audit.hpp"

#include <ostream>

#include "base/git.hpp"
#include "base/io.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "crypto/src/sha.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

namespace {

constexpr std::string_view kUsage =
    "usage: quarn pick-audit --range <base>..<head> --lane <base>..<tip> [--lane <base>..<tip>] [--pair <lane-rev>:<pick-rev>] [--repo <dir>]\n";

// Single blanks go between the words and none at either end: {"rev-parse", "HEAD"} gives
// "rev-parse HEAD", and an empty list gives an empty string. It serves both the git error messages
// and the lane list in the report heading.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// Only a paired pick can be a loss, and unpaired or ambiguous picks count as unclassified instead,
// so this and is_unclassified never both hold for one record.
bool is_loss(const PickRecord& r) {
    const auto* p = std::get_if<Paired>(&r);
    return p && p->fidelity == Fidelity::Loss;
}

bool is_unclassified(const PickRecord& r) {
    return !std::holds_alternative<Paired>(r);
}

}  // namespace

std::string_view fidelity_name(Fidelity f) {
    switch (f) {
        case Fidelity::Match:
            return "MATCH";
        case Fidelity::Drift:
            return "DRIFT";
        case Fidelity::Loss:
            return "LOSS";
    }
    // Reached only for a value outside the three enumerators that the switch names.
    return "";
}

// Splits at the first colon only, so "a:b:c" gives ("a", "b:c"). A value with no colon gives none,
// which pick_audit refuses as a usage error.
std::optional<PickPair> parse_pair(std::string_view value) {
    size_t colon = value.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return PickPair{std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))};
}

Result<std::string, std::string> run_git(const Env& env, const std::string& repo,
                                         const std::vector<std::string>& args) {
    auto out = git(env, GitCall(args).in_repo(repo));
    // Stdout comes back whole, trailing line feed included, and each caller trims what it needs.
    if (out) return lossy_utf8(*out);
    // Two failures are told apart: git could not be started at all, which reports the OS error of
    // the start, or git ran and failed, which reports its own stderr.
    if (out.error().kind == GitError::Kind::NotStarted)
        return Err{"git " + joined(args) + ": " + os_error_text(out.error().start_errno)};
    return Err{"git " + joined(args) + " failed: " + std::string(trim(lossy_utf8(out.error().err)))};
}

Result<std::vector<CommitRef>, std::string> rev_list_commits(const Env& env, const std::string& repo,
                                                             const std::string& range) {
    // --end-of-options keeps a range from being read as a git option. --reverse lists the oldest
    // commit first, so records come out in the range's commit order.
    auto text = run_git(
        env, repo, {"rev-list", "--no-merges", "--reverse", "--format=%H%x1f%s", "--end-of-options", range});
    if (!text) return Err{text.error()};
    std::vector<CommitRef> out;
    // git prints a "commit <sha>" line before each formatted line; only the latter holds U+001F.
    for (std::string_view line : lines(*text)) {
        size_t sep = line.find('\x1f');
        if (sep == std::string_view::npos) continue;
        // The id is trimmed on both sides but the subject only at its end. Leading blanks of a
        // subject survive, so pick and lane subjects, both read here, compare exactly.
        out.push_back({std::string(trim(line.substr(0, sep))), std::string(trim_end(line.substr(sep + 1)))});
    }
    return out;
}

Result<CommitRef, std::string> read_commit(const Env& env, const std::string& repo, const std::string& rev) {
    // Reads one commit in the same id/subject shape as rev_list_commits, so a lane commit named by
    // --pair looks like a subject-matched one to the rest of the audit.
    auto text = run_git(env, repo, {"log", "-1", "--format=%H%x1f%s", "--end-of-options", rev});
    if (!text) return Err{text.error()};
    // U+001F is not white space: an empty subject still leaves the separator standing.
    std::string_view t = trim_end(*text);
    size_t sep = t.find('\x1f');
    // Output without the separator is not the requested format, and the error ends the whole audit
    // through audit_picks.
    if (sep == std::string_view::npos) return Err{"cannot read commit " + rev};
    return CommitRef{std::string(t.substr(0, sep)), std::string(t.substr(sep + 1))};
}

std::optional<std::string> resolve_commit(const Env& env, const std::string& repo, const std::string& rev) {
    // ^{commit} peels a tag to the commit it points at; a revision that names no commit makes git
    // fail, which gives none here.
    auto out = run_git(env, repo, {"rev-parse", "--end-of-options", rev + "^{commit}"});
    if (!out) return std::nullopt;
    // A git that does not know "--end-of-options" in rev-parse echoes it as a first line of its own.
    std::string_view id = trim(*out);
    // 17 is the length of "--end-of-options" plus its line feed.
    if (id.starts_with("--end-of-options\n")) id = trim(id.substr(17));
    // A range or a negation names more than one commit, or none: it names no pick.
    if (id.empty() || id.find_first_of("\n^") != std::string_view::npos) return std::nullopt;
    return std::string(id);
}

bool same_commit(const Env& env, const std::string& repo, const std::string& a, const std::string& b) {
    auto ra = resolve_commit(env, repo, a);
    auto rb = resolve_commit(env, repo, b);
    return ra && rb && *ra == *rb;
}

Result<std::string, std::string> show_patch(const Env& env, const std::string& repo, const std::string& sha) {
    // --no-color: with color.ui=always git colours even a pipe, and every line would then start
    // with an escape sequence, so that nothing counted and every pick matched.
    return run_git(env, repo, {"show", "--no-color", "--format=", "--end-of-options", sha});
}

// Walks the patch by views without copying it, and also takes the text after the last line feed. A
// patch ending in a line feed ends with one empty line, which has no sign and is dropped.
std::vector<std::string> changed_lines(std::string_view patch) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= patch.size()) {
        size_t end = patch.find('\n', start);
        std::string_view line = patch.substr(start, end == std::string_view::npos ? patch.npos : end - start);
        // Only a line ended by a line feed loses its CR; a final unterminated line keeps it.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        bool sign = line.starts_with('+') || line.starts_with('-');
        // File header lines such as "+++ b/x" and "--- a/x" are skipped. Hunk headers ("@@") and
        // context lines (leading blank) carry no sign and are left out too.
        if (sign && !line.starts_with("+++") && !line.starts_with("---")) out.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// Order counts: the same lines in another order give another digest. The 12 hex digits are what
// the report prints and what classify_fidelity compares.
std::string lines_digest(const std::vector<std::string>& lines_) {
    std::string input;
    for (const auto& l : lines_) {
        input += l;
        input += '\n';
    }
    return hex_lower(crypto::sha256(input)).substr(0, 12);
}

Fidelity classify_fidelity(const std::vector<std::string>& lane, const std::vector<std::string>& pick) {
    // A different number of changed lines is a loss whatever the lines are, so lane 5 against pick
    // 4 gives Loss. Equal counts give Match on equal digests and Drift otherwise, so two patches
    // with no changed lines match.
    if (lane.size() != pick.size()) return Fidelity::Loss;
    return lines_digest(lane) == lines_digest(pick) ? Fidelity::Match : Fidelity::Drift;
}

// Builds a throwaway index for a single lookup; audit_picks builds one LaneIndex for the whole
// range instead.
LaneLookup lane_candidates(std::string_view subject, const std::vector<CommitRef>& lane_commits) {
    return LaneIndex(lane_commits).find(subject);
}

LaneIndex::LaneIndex(const std::vector<CommitRef>& lane_commits) {
    for (const auto& c : lane_commits) {
        // try_emplace keeps the first commit of a subject.
        ++by_subject_.try_emplace(c.subject, Subject{&c, 0}).first->second.count;
    }
}

LaneLookup LaneIndex::find(std::string_view subject) const {
    auto at = by_subject_.find(subject);
    if (at == by_subject_.end()) return NoLane{};
    // Several lane commits with the pick's subject give no pairing, only their count. A commit
    // listed by two overlapping lane ranges counts twice.
    if (at->second.count > 1) return ManyLanes{at->second.count};
    // Copies the one matching commit out of the borrowed vector.
    return *at->second.first;
}

// Shorter input comes back whole, as substr stops at its end.
std::string short_sha(std::string_view sha) {
    return std::string(sha.substr(0, 8));
}

Result<std::vector<PickRecord>, std::string> audit_picks(const Env& env, const std::string& repo,
                                                         const std::string& range, const Words& lanes,
                                                         const std::vector<PickPair>& pairs) {
    // Any git failure ends the audit with that error and no records, whether it comes from the
    // pick range, a lane range, a paired lane revision or a patch.
    auto picks = rev_list_commits(env, repo, range);
    if (!picks) return Err{picks.error()};
    std::vector<CommitRef> lane_commits;
    for (const auto& lane_range : lanes) {
        auto got = rev_list_commits(env, repo, lane_range);
        if (!got) return Err{got.error()};
        // Lane ranges are appended in the order given, and that order decides which commit
        // LaneIndex stores first for a subject.
        lane_commits.insert(lane_commits.end(), got->begin(), got->end());
    }

    // Each pair's pick revision is resolved once; a pick finds the first pair naming it by its id
    // (rev-list gives full ids, which resolve to themselves).
    std::map<std::string, const PickPair*> pair_by_pick;
    for (const PickPair& pair : pairs)
        if (auto id = resolve_commit(env, repo, pair.second)) pair_by_pick.try_emplace(std::move(*id), &pair);
    const LaneIndex by_subject(lane_commits);

    std::vector<PickRecord> records;
    for (const auto& pick : *picks) {
        std::optional<CommitRef> lane;
        // An explicit pair wins over subject matching, even where the subject would pair the pick
        // with a different lane commit.
        if (auto paired = pair_by_pick.find(pick.sha); paired != pair_by_pick.end()) {
            // The lane revision of a pair is read directly, so it need not lie within any lane
            // range.
            auto c = read_commit(env, repo, paired->second->first);
            if (!c) return Err{c.error()};
            lane = std::move(*c);
        }
        if (!lane) {
            LaneLookup found = by_subject.find(pick.subject);
            if (std::holds_alternative<NoLane>(found)) {
                records.push_back(Unpaired{pick});
                continue;
            }
            if (const auto* many = std::get_if<ManyLanes>(&found)) {
                records.push_back(Ambiguous{pick, many->count});
                continue;
            }
            // Only the one-candidate alternative is left here, so std::get cannot throw.
            lane = std::get<CommitRef>(found);
        }
        auto lane_patch = show_patch(env, repo, lane->sha);
        if (!lane_patch) return Err{lane_patch.error()};
        auto pick_patch = show_patch(env, repo, pick.sha);
        if (!pick_patch) return Err{pick_patch.error()};
        auto lane_lines = changed_lines(*lane_patch);
        auto pick_lines = changed_lines(*pick_patch);
        // Both counts and both digests are kept, so the report shows why a pick got its class.
        records.push_back(Paired{pick, *lane, lines_digest(lane_lines), lines_digest(pick_lines),
                                 lane_lines.size(), pick_lines.size(),
                                 classify_fidelity(lane_lines, pick_lines)});
    }
    return records;
}

// Printed after the summary when the range held no non-merge commit. The exit code stays 0 then,
// since there is neither a loss nor an unclassified pick.
constexpr std::string_view kZeroPicksText =
    "  ZERO PICKS IN RANGE — this is not a pass. A merge-composed assembly has no picks to audit and keeps the blob-fidelity parity leg instead; check the range before quoting this silence.";

std::vector<std::string> report_lines(std::string_view range, const Words& lanes,
                                      const std::vector<PickRecord>& records) {
    std::vector<std::string> out;
    out.push_back("pick-fidelity audit of " + std::string(range) + " against " + joined(lanes) + ":");
    size_t match = 0, drift = 0, loss = 0, unclassified = 0;
    for (const auto& r : records) {
        if (const auto* p = std::get_if<Paired>(&r)) {
            (p->fidelity == Fidelity::Match ? match : p->fidelity == Fidelity::Drift ? drift : loss)++;
            out.push_back("  " + std::string(fidelity_name(p->fidelity)) + " " + short_sha(p->pick.sha) +
                          " <- " + short_sha(p->lane.sha) + "  count " + std::to_string(p->lane_count) + "/" +
                          std::to_string(p->pick_count) + "  digest " + p->lane_digest + "/" +
                          p->pick_digest + "  :: " + p->pick.subject);
        } else if (const auto* u = std::get_if<Unpaired>(&r)) {
            ++unclassified;
            out.push_back("  UNPAIRED " + short_sha(u->pick.sha) +
                          "  no lane source carries this subject :: " + u->pick.subject);
        } else if (const auto* a = std::get_if<Ambiguous>(&r)) {
            ++unclassified;
            out.push_back("  AMBIGUOUS " + short_sha(a->pick.sha) + "  " + std::to_string(a->candidates) +
                          " lane sources share this subject; pass --pair :: " + a->pick.subject);
        }
    }
    // The picks figure counts every record, so match, drift, loss and unclassified always add up
    // to it.
    out.push_back("pick-audit: " + std::to_string(records.size()) + " picks — " + std::to_string(match) +
                  " match, " + std::to_string(drift) + " drift, " + std::to_string(loss) + " loss, " +
                  std::to_string(unclassified) + " unclassified");
    if (records.empty()) out.push_back(std::string(kZeroPicksText));
    // The drift note appears only when at least one pick drifted.
    if (drift != 0)
        out.push_back(
            "  DRIFT is the benign class (same count, different lines) and needs a human read, not a rerun.");
    return out;
}

// Lines for stderr. They are empty when every pick matched or drifted, so stderr then gets
// nothing.
std::vector<std::string> failure_lines(const std::vector<PickRecord>& records) {
    std::vector<std::string> out;
    size_t loss = 0, unclassified = 0;
    for (const auto& r : records) {
        // A bool adds as 0 or 1, so these sums count the loss and unclassified records.
        loss += is_loss(r);
        unclassified += is_unclassified(r);
    }
    if (loss)
        out.push_back("pick-audit: FIDELITY LOSS on " + std::to_string(loss) +
                      " pick(s) — a resolution changed how many lines the pick carried");
    if (unclassified)
        out.push_back("pick-audit: " + std::to_string(unclassified) +
                      " pick(s) could not be classified — unaudited, not passing");
    return out;
}

ExitCode audit_exit_code(const std::vector<PickRecord>& records) {
    bool loss = false, unclassified = false;
    for (const auto& r : records) {
        loss = loss || is_loss(r);
        unclassified = unclassified || is_unclassified(r);
    }
    // Loss outranks unclassified: one loss with two ambiguous picks still exits with Failure.
    if (loss) return ExitCode::Failure;
    if (unclassified) return ExitCode::Unclassified;
    return ExitCode::Success;
}

void pick_audit(Ctx& ctx, const Words& words) {
    // --range and at least one --lane are required; either one missing prints the usage and exits
    // with the usage code.
    auto range = arg_value(words, "--range");
    if (!range) {
        ctx.err << kUsage;
        exit_with(ExitCode::Usage);
    }
    Words lanes = arg_values(words, "--lane");
    if (lanes.empty()) {
        ctx.err << kUsage;
        exit_with(ExitCode::Usage);
    }
    std::string repo;
    // Without --repo, git runs in the current directory.
    if (auto given = arg_value(words, "--repo"))
        repo = *given;
    else
        repo = ctx.current_dir();
    std::vector<PickPair> pairs;
    for (const auto& value : arg_values(words, "--pair")) {
        auto pair = parse_pair(value);
        if (!pair) {
            // Only a value without a colon is refused here; empty sides pass on to git.
            write_escaped_line(ctx.err, "pick-audit: --pair takes <lane-rev>:<pick-rev>, got " + value);
            exit_with(ExitCode::Usage);
        }
        pairs.push_back(std::move(*pair));
    }
    // No revision starts with "-", but git would take such a word for one of its own options
    // ("--output=<file>" truncates that file): it is refused before git runs at all.
    std::vector<std::string_view> revisions = {*range};
    revisions.insert(revisions.end(), lanes.begin(), lanes.end());
    for (const auto& [lane_rev, pick_rev] : pairs) revisions.insert(revisions.end(), {lane_rev, pick_rev});
    for (std::string_view rev : revisions) {
        if (!rev.starts_with('-')) continue;
        write_escaped_line(ctx.err, "pick-audit: not a revision: " + std::string(rev));
        exit_with(ExitCode::Usage);
    }

    // An audit error exits with the usage code, the same as a bad argument.
    auto records = audit_picks(ctx.env, repo, *range, lanes, pairs);
    if (!records) {
        write_escaped_line(ctx.err, "pick-audit: " + records.error());
        exit_with(ExitCode::Usage);
    }
    for (const auto& line : report_lines(*range, lanes, *records)) write_escaped_line(ctx.out, line);
    // The failure lines follow the report, also when both streams go to one terminal.
    ctx.out.flush();
    for (const auto& line : failure_lines(*records)) write_escaped_line(ctx.err, line);
    ExitCode code = audit_exit_code(*records);
    // Only a non-success code ends the process here; otherwise pick_audit returns normally.
    if (code != ExitCode::Success) exit_with(code);
}

}  // namespace quarn
