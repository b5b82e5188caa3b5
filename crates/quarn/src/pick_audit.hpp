// pick-audit: did the cherry-picks of an assembly range carry their lane commits' changed lines
// faithfully? Everything goes through git as a child process.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/env.hpp"
#include "base/result.hpp"
#include "base/stop.hpp"
#include "quarn/src/words.hpp"

namespace quarn {

struct CommitRef {
    std::string sha;
    std::string subject;
    bool operator==(const CommitRef&) const = default;
};

enum class Fidelity { Match, Drift, Loss };
std::string_view fidelity_name(Fidelity f);

// Pairing by subject: no lane commit, exactly one, or several (their count).
struct NoLane {};
struct ManyLanes {
    size_t count;
};
using LaneLookup = std::variant<NoLane, CommitRef, ManyLanes>;

struct Paired {
    CommitRef pick, lane;
    std::string lane_digest, pick_digest;
    size_t lane_count, pick_count;
    Fidelity fidelity;
};
struct Unpaired {
    CommitRef pick;
};
struct Ambiguous {
    CommitRef pick;
    size_t candidates;
};
using PickRecord = std::variant<Paired, Unpaired, Ambiguous>;

// (lane revision, pick revision).
using PickPair = std::pair<std::string, std::string>;

// Split at the first ":"; none without one. Either side may be empty.
std::optional<PickPair> parse_pair(std::string_view value);

// `git -C <repo> <args...>`: its stdout (lossy, untrimmed), or "git {args}: {os error}" when it
// cannot start, "git {args} failed: {stderr, trimmed}" when it fails.
Result<std::string, std::string> run_git(const Env& env, const std::string& repo,
                                         const std::vector<std::string>& args);

// The non-merge commits of a range, oldest first.
Result<std::vector<CommitRef>, std::string> rev_list_commits(const Env& env, const std::string& repo,
                                                             const std::string& range);
Result<CommitRef, std::string> read_commit(const Env& env, const std::string& repo, const std::string& rev);
// The id of the one commit that `rev` names; none when git cannot resolve it to a single commit.
std::optional<std::string> resolve_commit(const Env& env, const std::string& repo, const std::string& rev);
// Both revisions resolve (both are always asked) to the same commit.
bool same_commit(const Env& env, const std::string& repo, const std::string& a, const std::string& b);
// The commit's patch without its header, never coloured whatever the user's git configuration says.
Result<std::string, std::string> show_patch(const Env& env, const std::string& repo, const std::string& sha);

// Lines starting with "+" or "-" but not "+++" or "---", whole, in order; CR before LF dropped.
std::vector<std::string> changed_lines(std::string_view patch);
// SHA-256 over each line plus "\n", first 12 lowercase hex digits.
std::string lines_digest(const std::vector<std::string>& lines);
Fidelity classify_fidelity(const std::vector<std::string>& lane, const std::vector<std::string>& pick);
LaneLookup lane_candidates(std::string_view subject, const std::vector<CommitRef>& lane_commits);

// lane_candidates for every pick of a range: the lane commits are indexed by subject once, so a
// lookup does not pass over all of them. Borrows `lane_commits`.
class LaneIndex {
  public:
    explicit LaneIndex(const std::vector<CommitRef>& lane_commits);
    LaneLookup find(std::string_view subject) const;

  private:
    struct Subject {
        const CommitRef* first;
        size_t count;
    };
    std::map<std::string_view, Subject> by_subject_;
};
// The first 8 characters.
std::string short_sha(std::string_view sha);

Result<std::vector<PickRecord>, std::string> audit_picks(const Env& env, const std::string& repo,
                                                         const std::string& range, const Words& lanes,
                                                         const std::vector<PickPair>& pairs);

std::vector<std::string> report_lines(std::string_view range, const Words& lanes,
                                      const std::vector<PickRecord>& records);
std::vector<std::string> failure_lines(const std::vector<PickRecord>& records);
// 1 on any loss, else 3 on any unpaired or ambiguous pick, else 0.
ExitCode audit_exit_code(const std::vector<PickRecord>& records);

}  // namespace quarn
