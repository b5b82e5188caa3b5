#include "quarn/src/debug_rollout.hpp"

#include <ostream>

#include "base/git.hpp"
#include "base/io.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "json/src/document.hpp"
#include "platform/exe.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/cargo_target.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/run.hpp"
#include "quarn/src/signing.hpp"
#include "quarn/src/update_set.hpp"
#include "vek-daemon/src/relcache.hpp"
#include "vek-daemon/src/trust.hpp"
#include "vek-store/src/atomic.hpp"
#include "vek-store/src/perch.hpp"

namespace quarn {

namespace {

// Children that build or describe the tree never see the signing seed: cargo runs build scripts
// and procedural macros of dependencies, git runs hooks and filters.
constexpr std::string_view kSeedVar = "VEK_DEBUG_RELEASE_SEED";

struct RolloutOptions {
    std::string key_id = "dev-debug-2026";
    std::string product_version;
    std::string channel = "debug";
    std::optional<uint64_t> version;
    uint64_t days = 14;
    std::optional<std::string> stage_dir;
    std::optional<std::string> state;
    bool build_current = false;
    std::vector<std::string> artifacts;
};

RolloutOptions parse_rollout_options(const Words& words) {
    RolloutOptions o;
    const OptionRule table[] = {
        OptionRule::value("--key-id",
                          [&](const OptionValue& v) { o.key_id = required_value(v, "--key-id <id>"); }),
        OptionRule::value("--product-version",
                          [&](const OptionValue& v) {
                              o.product_version = required_value(v, "--product-version <semver>");
                          }),
        OptionRule::value("--channel",
                          [&](const OptionValue& v) { o.channel = required_value(v, "--channel <name>"); }),
        OptionRule::value("--version",
                          [&](const OptionValue& v) {
                              o.version = parse_u64(required_value(v, "--version <u64>"));
                              if (!o.version) stop("--version <u64>");
                          }),
        OptionRule::value("--expires-days",
                          [&](const OptionValue& v) {
                              std::optional<uint64_t> d = parse_u64(required_value(v, "--expires-days <n>"));
                              if (!d) stop("--expires-days <n>");
                              o.days = *d;
                          }),
        OptionRule::value("--stage-dir",
                          [&](const OptionValue& v) { o.stage_dir = place_value(v, "--stage-dir <dir>"); }),
        OptionRule::value("--state",
                          [&](const OptionValue& v) { o.state = place_value(v, "--state <file>"); }),
        OptionRule::flag("--build-current", [&] { o.build_current = true; }),
        OptionRule::value("--artifact",
                          [&](const OptionValue& v) {
                              o.artifacts.push_back(required_value(v, "--artifact <target=path>"));
                          }),
    };
    if (auto w = read_option_table(words, table)) stop("unknown arg " + escape_controls(*w));
    return o;
}

UpdateSetProvenance gather_provenance(const Ctx& ctx, const std::string& root, uint64_t now) {
    UpdateSetProvenance p;
    p.git_commit = rollout_git_stdout(ctx, root, {"rev-parse", "HEAD"});
    std::optional<std::string> status = rollout_git_stdout(ctx, root, {"status", "--porcelain"});
    p.git_dirty = status && !status->empty();
    p.build_host = build_host_name(ctx.env);
    p.build_timestamp_ms = now;
    return p;
}

}  // namespace

uint64_t next_debug_version(const std::string& state_path) {
    uint64_t stored = 0;
    auto text = state_path.find('\0') == std::string::npos
                    ? read_regular_text(state_path)
                    : IoResult<std::string>(Err{IoErr::of_kind(IoKind::InvalidInput)});
    if (text) {
        // A file this run cannot parse may hold any version: counting it as 0 would stage a set
        // that every node refuses as a rollback, or a version already staged with other bytes.
        auto doc = json::parse_document(*text);
        if (!doc) stop_with("read debug rollout state", doc.error().display());
        const json::Node& root = doc->root();
        const json::Node* member = root.find("version");
        if (member && member->as_u64()) {
            stored = *member->as_u64();
        } else if (root.as_u64()) {
            stored = *root.as_u64();
        }
    } else if (!text.error().is_os(IoKind::NotFound)) {
        stop_with("read debug rollout state", text.error().display());
    }
    uint64_t next = 0;
    if (__builtin_add_overflow(stored, 1, &next)) stop("debug rollout version overflow");
    return next;
}

namespace {

void create_state_dir(const std::string& state_path) {
    if (auto made = create_dir_all(parent(state_path).value_or(std::string())); !made)
        stop_with("create debug state dir", made.error().display());
}

}  // namespace

platform::FileLock lock_debug_state(const std::string& state_path) {
    create_state_dir(state_path);
    auto lock = lock_for_update(state_path);
    if (!lock) stop_with("lock debug rollout state", lock.error().display());
    return std::move(lock).value();
}

void write_debug_state(const std::string& state_path, uint64_t version) {
    create_state_dir(state_path);
    // Atomic: a torn file would read as version 0 and the next set would be refused as a rollback.
    if (auto w = write_atomic_text(state_path, "{\"version\":" + std::to_string(version) + "}"); !w)
        stop_with("write debug rollout state", w.error().display());
}

std::pair<std::string, std::string> parse_artifact_arg(std::string_view word) {
    size_t eq = word.find('=');
    if (eq == std::string_view::npos) stop("--artifact must be <rust-target-triple=path>");
    return {std::string(word.substr(0, eq)), std::string(word.substr(eq + 1))};
}

std::string build_current_binary(Ctx& ctx, const std::string& root) {
    Command cargo("cargo", {"build", "--release", "-p", "vek", "--bin", "vek"});
    cargo.dir(root).unset(std::string(kSeedVar));
    run_must_succeed(ctx, cargo, "cargo build --release -p vek --bin vek");
    // Where cargo put it, not where it would put it by default: a stale binary in <root>/target
    // must never be signed in place of the one just built.
    return join(cargo_target_dir(root, ctx.env.get_utf8("CARGO_TARGET_DIR")), "release",
                "vek" + std::string(platform::kExeSuffix));
}

std::optional<std::string> rollout_git_stdout(const Ctx& ctx, const std::string& root,
                                              const std::vector<std::string>& args) {
    auto out = git(ctx.env, GitCall(args).dir(root).unset(std::string(kSeedVar)));
    if (!out) return std::nullopt;
    return std::string(trim(lossy_utf8(*out)));
}

std::optional<std::string> build_host_name(const Env& env) {
    EnvLookup host = env.lookup("COMPUTERNAME");
    if (!host.ok()) host = env.lookup("HOSTNAME");
    if (!host.ok() || is_blank(host.value)) return std::nullopt;
    return host.value;
}

UpdateSetMetadata debug_update_set_metadata(uint64_t version, std::string_view channel,
                                            std::string_view product_version, uint64_t days, uint64_t now_ms,
                                            std::string_view key_id,
                                            std::map<std::string, UpdateArtifactMetadata> artifacts,
                                            UpdateSetProvenance provenance) {
    UpdateSetMetadata m;
    m.version = version;
    m.channel = std::string(channel);
    m.expires_at_ms = checked_expiry_ms(now_ms, days);
    m.key_id = std::string(key_id);
    m.artifacts = std::move(artifacts);
    m.provenance = std::move(provenance);
    m.product_version = std::string(product_version);
    return m;
}

void debug_rollout(Ctx& ctx, const Words& words) {
    RolloutOptions o = parse_rollout_options(words);
    std::string root = ctx.repo_root();
    // Always the repository's own target folder: the state belongs to the tree, not to a build pool.
    std::string state = o.state ? *o.state : join(root, "target", "debug-rollout-state.json");
    // Held from reading the version to writing it back, so concurrent rollouts stage successive
    // versions and none of them is written over by an older one.
    const platform::FileLock state_lock = lock_debug_state(state);
    uint64_t version = o.version ? *o.version : next_debug_version(state);
    IdentityKey key = debug_signing_key(ctx);

    std::map<std::string, std::string> paths;
    // Each target's staged file name, and the target that takes it: two targets that stage as one
    // file would leave one set of bytes under two signed digests.
    std::map<std::string, std::string> staged_as;
    for (const std::string& word : o.artifacts) {
        auto [target, path] = parse_artifact_arg(word);
        if (target.empty()) stop("--artifact target is empty");
        std::string file = artifact_file_name(target);
        if (auto [taken, fresh] = staged_as.emplace(file, target); !fresh)
            stop("--artifact targets " + escape_controls(taken->second) + " and " + escape_controls(target) +
                 " both stage as " + escape_controls(file));
        paths[target] = path;
    }
    if (o.build_current) paths[std::string(current_platform())] = build_current_binary(ctx, root);
    if (paths.empty()) stop("provide --artifact <target=path> or --build-current");

    const uint64_t now = static_cast<uint64_t>(now_ms(ctx));
    checked_expiry_ms(now, o.days);
    std::map<std::string, std::string> digests;
    std::map<std::string, UpdateArtifactMetadata> artifacts;
    for (const auto& [target, path] : paths) {
        // Hashed as a stream: an artifact is never held whole.
        auto digest = sha256_hex_of_file(path);
        if (!digest) stop_with("read " + path, digest.error().display());
        std::optional<std::string> name = file_name(path);
        if (name && !is_utf8(*name)) name.reset();
        artifacts[target] = UpdateArtifactMetadata{*digest, 1, 1, name};
        digests[target] = std::move(digest).value();
    }

    UpdateSetMetadata m =
        debug_update_set_metadata(version, o.channel, o.product_version, o.days, now, o.key_id,
                                  std::move(artifacts), gather_provenance(ctx, root, now));
    SignedUpdateSet set = sign_update_set(key, m);
    UpdateSetMetadata verified =
        verify_own_update_set(key, o.key_id, o.channel, now, set, digests,
                              {"debug public key parses", "artifact verification failed"});

    std::string stage_dir = o.stage_dir ? *o.stage_dir : join(home_dir(ctx.env), "releases");
    // Recorded before anything is staged: a run that stops while staging has used its version, so
    // no later run can stage other bytes under the same one.
    write_debug_state(state, version);
    // Copied again from the files, and staged only with the digests that were signed.
    std::map<std::string, StagedArtifact> staged_artifacts;
    for (const auto& [target, path] : paths) staged_artifacts[target] = {path, digests[target]};
    if (auto staged = stage_update_set(stage_dir, set, staged_artifacts); !staged)
        stop_with("stage debug update set", staged.error().display());

    write_line(ctx.out, "DEBUG_ROLLOUT_STAGED version=" + std::to_string(version) +
                            " channel=" + escape_controls(o.channel) +
                            " platforms=" + escape_controls(joined_platforms(verified)) +
                            " stage_dir=" + escape_controls(stage_dir));
    ctx.out
        << "Peers pinned to debug will fetch via the normal update pump; run/poke the daemon pump for immediate propagation.\n";
}

}  // namespace quarn
