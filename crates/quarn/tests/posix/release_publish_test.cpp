#include "quarn/src/release_publish.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/stop.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {
namespace {

using testing::read_file;

// RFC 8032 section 7.1, TEST 1.
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// A gh that records each call's arguments (one per line) in $FAKE_GH_STATE/calls/NNN, downloads
// from $FAKE_GH_STATE/assets by pattern as the real one does (no match and an existing file without
// --clobber are errors), copies uploads to $FAKE_GH_STATE/uploaded, and fails a subcommand with the
// code held in fail-<subcommand> (fail-download-1, fail-download-2, fail-upload, fail-edit).
const char* kFakeGh = R"sh(S="$FAKE_GH_STATE"
mkdir -p "$S/calls" "$S/uploaded"
n=$(ls "$S/calls" | wc -l)
for a in "$@"; do printf '%s\n' "$a"; done > "$S/calls/$(printf %03d $((n + 1)))"
sub=$2
if [ "$sub" = download ]; then
  d=$(($(cat "$S/downloads" 2>/dev/null || echo 0) + 1)); echo $d > "$S/downloads"; sub=download-$d
fi
if [ -f "$S/fail-$sub" ]; then echo "gh: $sub failed" >&2; exit "$(cat "$S/fail-$sub")"; fi
case "$2" in
download)
  dir=; pats=; clobber=
  while [ $# -gt 0 ]; do
    case "$1" in
      --dir) dir=$2; shift ;;
      --pattern) pats="$pats
$2"; shift ;;
      --clobber) clobber=1 ;;
    esac
    shift
  done
  mkdir -p "$dir"; found=
  nl='
'
  for a in "$S"/assets/*; do
    name=${a##*/}
    set -f; IFS=$nl
    for p in $pats; do
      case "$name" in $p)
        if [ -e "$dir/$name" ] && [ -z "$clobber" ]; then echo "$name exists" >&2; exit 1; fi
        cp "$a" "$dir/$name"; found=1 ;;
      esac
    done
    set +f; unset IFS
  done
  if [ -z "$found" ]; then echo "no assets match the file pattern" >&2; exit 1; fi ;;
upload)
  shift 3
  while [ $# -gt 0 ]; do
    case "$1" in
      --repo) shift ;;
      --clobber) ;;
      *) [ -f "$1" ] || exit 1; cp "$1" "$S/uploaded/" ;;
    esac
    shift
  done ;;
esac
exit 0
)sh";

// Digests with the system sha256sum tool, independent of the code under test; the first 64
// characters of its output are the hex digest.
std::string sha256sum(const std::string& path) {
    Outcome o = output(Command("sha256sum", {path}), Env::from({{"PATH", "/usr/bin:/bin"}}));
    return o.out.substr(0, 64);
}

// Splits on '\n' and drops any text after the last newline. The fake gh ends every argument with a
// newline, so each argument comes back whole, but an argument that contains a newline would come
// back as several.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// Each test gets its own temp folder holding the fake gh in a bin folder, an empty assets folder
// for the draft, and a 0700 tmp folder that serves as TMPDIR.
class ReleasePublish : public ::testing::Test {
  public:
    testing::TempDir t;
    testing::FakeBin bin{t / "bin"};
    // state is the fake gh's FAKE_GH_STATE folder; mark gains one line each time the seed command
    // runs.
    std::string state = t / "gh", tmp = t / "tmp", mark = t / "mark";
    std::string repo{RELEASE_REPO};
    std::string linux_bytes = "linux binary\n", windows_bytes = "windows binary\n",
                docs_bytes = "docs tarball";

    void SetUp() override {
        bin.add("gh", kFakeGh);
        ASSERT_TRUE(create_dir_all(state + "/assets"));
        ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    }

    // The work folder release-publish is expected to use under TMPDIR. It matches release_work_dir
    // only for tags without separators, which that function turns into underscores.
    std::string work(const std::string& tag = "v1.4.0") const { return tmp + "/vek-release-" + tag; }

    // Places a file in the draft, where the fake gh's download looks for it.
    void asset(const std::string& name, const std::string& bytes) { t.write("gh/assets/" + name, bytes); }

    std::string digest(const std::string& name) { return sha256sum(state + "/assets/" + name); }

    // The three assets of a normal draft and a list that exercises the parser's rules.
    void normal_draft() {
        asset("vek-x86_64-linux", linux_bytes);
        asset("vek-x86_64-windows.exe", windows_bytes);
        asset("vek-docs.tar.gz", docs_bytes);
        std::string win = digest("vek-x86_64-windows.exe");
        // The Windows digest is listed in uppercase, so the main test succeeds only if digests are
        // compared without regard to case.
        for (char& c : win) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The entries mix the two-space form with a star before the name and the single-space
        // form. The bogus .release.json entry and the trailing blank line must be passed over, or
        // the main test could not succeed.
        asset("SHA256SUMS", digest("vek-x86_64-linux") + "  *vek-x86_64-linux\n" + win +
                                " vek-x86_64-windows.exe\n0000 vek-x86_64-linux.release.json\n\n");
    }

    // VEK_RELEASE_SEED_CMD appends a line to MARK and prints the fixed seed with no newline, so
    // the number of lines in mark is how often the seed command ran.
    Env env(bool with_gh = true) const {
        // With with_gh false, PATH names a folder that does not exist, so gh cannot be found.
        return Env::from({{"PATH", with_gh ? bin.path_value() : t / "nothing"},
                          {"TMPDIR", tmp},
                          {"FAKE_GH_STATE", state},
                          {"SEED", kSeed},
                          {"MARK", mark},
                          {"VEK_RELEASE_SEED_CMD", R"(echo x >> "$MARK"; printf %s "$SEED")"}});
    }

    testing::HandlerRun publish(std::vector<std::string> words, bool with_gh = true) {
        words.insert(words.begin(), "release-publish");
        // Runs the subcommand through run_cli with this fixture's environment; on a stop, the
        // tests expect code 101 and the stop's text in message.
        return testing::run_cli(words, env(with_gh));
    }

    // Each recorded call's arguments.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        // The fake gh names call files with three zero-padded digits, so sorting by name gives
        // call order.
        auto entries = list_dir_sorted(state + "/calls");
        // A missing calls folder means gh never ran, which gives an empty list.
        if (!entries) return out;
        for (const auto& e : *entries) out.push_back(lines_of(read_file(state + "/calls/" + e.name)));
        return out;
    }

    // The subcommands called, "download" for both downloads.
    std::vector<std::string> subcommands() const {
        std::vector<std::string> out;
        // Element 0 of every recorded call is release, so element 1 is the subcommand. The fake
        // gh's download-N numbering lives only in its state file, not in the recorded arguments.
        for (const auto& c : calls()) out.push_back(c.size() > 1 ? c[1] : "");
        return out;
    }

    std::vector<std::string> uploaded() const {
        std::vector<std::string> out;
        if (auto entries = list_dir_sorted(state + "/uploaded"))
            for (const auto& e : *entries) out.push_back(e.name);
        return out;
    }
};

TEST_F(ReleasePublish, SignsUploadsAndPublishesACheckedDraft) {
    normal_draft();
    auto r = publish({"--tag", "v1.4.0", "--key-id", "rel-k", "--version", "7"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string w = work();

    using Argv = std::vector<std::string>;
    // The first download fetches the binaries and SHA256SUMS together, and the docs bundle comes
    // in a second call with --clobber. A single upload sends both signatures and the set, and edit
    // --draft=false then publishes the draft.
    EXPECT_EQ(calls(), (std::vector<Argv>{
                           {"release", "download", "v1.4.0", "--repo", repo, "--dir", w, "--pattern",
                            "vek-x86_64-*", "--pattern", "SHA256SUMS"},
                           {"release", "download", "v1.4.0", "--repo", repo, "--dir", w, "--pattern",
                            "vek-docs.tar.gz", "--clobber"},
                           {"release", "upload", "v1.4.0", "--repo", repo, "--clobber",
                            w + "/vek-x86_64-linux.release.json", w + "/vek-x86_64-windows.exe.release.json",
                            w + "/update-set.json"},
                           {"release", "edit", "v1.4.0", "--repo", repo, "--draft=false"},
                       }));
    EXPECT_EQ(uploaded(), (std::vector<std::string>{"update-set.json", "vek-x86_64-linux.release.json",
                                                    "vek-x86_64-windows.exe.release.json"}));

    std::string linux_sum = digest("vek-x86_64-linux"), windows_sum = digest("vek-x86_64-windows.exe");
    // "docs tarball" is 12 characters, hence 12 bytes. The built line names the Windows triple
    // before the Linux one.
    EXPECT_EQ(r.out, "verified vek-x86_64-linux (" + linux_sum + ")\n" + "verified vek-x86_64-windows.exe (" +
                         windows_sum + ")\n" + "docs bundle: vek-docs.tar.gz (12 bytes)\n" + "signing as: " +
                         kPublic + " (key_id rel-k)\n" + "signed " + w + "/vek-x86_64-linux (sha256 " +
                         linux_sum + ") -> " + w + "/vek-x86_64-linux.release.json\n" + "signed " + w +
                         "/vek-x86_64-windows.exe (sha256 " + windows_sum + ") -> " + w +
                         "/vek-x86_64-windows.exe.release.json\n" +
                         "built update-set.json (v7 \"1.4.0\", platforms "
                         "x86_64-pc-windows-msvc,x86_64-unknown-linux-gnu)\n" +
                         "release v1.4.0 signed + published.\n");
    EXPECT_EQ(read_file(mark), "x\n") << "the seed command runs once";

    // The uploaded set verifies against our key alone, as a node pinned to it would check it.
    std::string text = read_file(state + "/uploaded/update-set.json");
    // update-set.json is written without a trailing newline.
    EXPECT_NE(text.back(), '\n');
    auto set = decode_signed_update_set(text);
    ASSERT_TRUE(set) << set.error();
    TrustStore store{"stable", {{"rel-k", *parse_public_key_hex(kPublic)}}, {}, 6, testing::kTestNowMs};
    auto m = verify_signed_update_set(*set, store);
    ASSERT_TRUE(m) << m.error().debug();
    EXPECT_EQ(m->version, 7u);
    // With no --expires-days, the expiry is 365 days later: 365 × 86,400,000 = 31,536,000,000 ms
    // past the test clock.
    EXPECT_EQ(m->expires_at_ms, testing::kTestNowMs + 365ull * 86'400'000);
    // The product version is the tag with its leading v dropped.
    EXPECT_EQ(m->product_version, "1.4.0");
    EXPECT_FALSE(m->provenance);
    ASSERT_TRUE(m->docs);
    EXPECT_EQ(m->docs->asset_name, "vek-docs.tar.gz");
    EXPECT_EQ(m->docs->sha256, digest("vek-docs.tar.gz"));
    EXPECT_TRUE(verify_platform_artifact(*m, "x86_64-unknown-linux-gnu", linux_bytes));
    EXPECT_TRUE(verify_platform_artifact(*m, "x86_64-pc-windows-msvc", windows_bytes));
    EXPECT_EQ(m->artifacts.at("x86_64-unknown-linux-gnu"),
              (UpdateArtifactMetadata{linux_sum, 1, 1, "vek-x86_64-linux"}));
    EXPECT_EQ(m->artifacts.at("x86_64-pc-windows-msvc"),
              (UpdateArtifactMetadata{windows_sum, 1, 1, "vek-x86_64-windows.exe"}));
    // Triples appear in sorted order, x86_64-pc before x86_64-unknown, and there is no musl entry
    // because the draft has no asset for it.
    EXPECT_LT(set->metadata_json.find("x86_64-pc-windows-msvc"),
              set->metadata_json.find("x86_64-unknown-linux-gnu"));
    EXPECT_EQ(set->metadata_json.find("x86_64-unknown-linux-musl"), std::string::npos);
    // The signatures uploaded are the ones release-verify checks.
    auto sig = decode_signed_release(read_file(state + "/uploaded/vek-x86_64-linux.release.json"));
    ASSERT_TRUE(sig);
    auto rm = verify_signed_release(*sig, store);
    ASSERT_TRUE(rm) << rm.error().debug();
    EXPECT_TRUE(verify_release_artifact(*rm, linux_bytes));

    struct stat st {};
    ASSERT_EQ(::lstat(w.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The work folder must be a real folder, not a link, with mode exactly 0700 and owned by this
    // user.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// Each case sets up a draft, then checks the stop message, which gh subcommands ran, whether the
// seed command ran, and that nothing was uploaded.
TEST_F(ReleasePublish, FailuresStopBeforeTheSeedOrBeforeAnyUpload) {
    struct Case {
        const char* name;
        std::function<void(ReleasePublish&)> setup;
        std::vector<std::string> extra;  // words after the tag and key id; "--version 7" unless given
        std::string message;
        // calls lists the subcommands expected to have run; seed_read is whether the mark file
        // exists afterwards.
        std::vector<std::string> calls;
        bool seed_read;
    };
    // In the version 0 case the set is signed but fails its own rollback check, so the run stops
    // before upload. In the expiry overflow case the run stops during option checks, before any gh
    // call, any seed or any work folder.
    const std::vector<Case> cases = {
        {"checksum mismatch",
         [](ReleasePublish& f) {
             f.asset("vek-x86_64-linux", f.linux_bytes);
             // Sixty-four uppercase A's never match the real digest, and the expected message
             // shows the listed value lowercased.
             f.asset("SHA256SUMS", std::string(64, 'A') + " vek-x86_64-linux\n");
         },
         {},
         "",  // made below from the external tool's digest
         {"download"},
         false},
        {"listed file the binary pattern does not fetch",
         [](ReleasePublish& f) {
             // SHA256SUMS lists the docs bundle, which the first download's patterns do not fetch,
             // so the file is missing when its checksum is checked.
             f.asset("vek-x86_64-linux", f.linux_bytes);
             f.asset("vek-docs.tar.gz", f.docs_bytes);
             f.asset("SHA256SUMS", f.digest("vek-docs.tar.gz") + " vek-docs.tar.gz\n");
         },
         {},
         "downloaded asset vek-docs.tar.gz missing: No such file or directory (os error 2)",
         {"download"},
         false},
        {"only blank and one-field lines",
         [](ReleasePublish& f) {
             f.asset("vek-x86_64-linux", f.linux_bytes);
             f.asset("SHA256SUMS", "\n  \nabc\n\t\r\n");
         },
         {},
         "no binaries found in the draft release",
         {"download"},
         false},
        {"binary without a target",
         [](ReleasePublish& f) {
             // The macOS asset matches the vek-x86_64-* pattern but has no target mapping. By the
             // time this is found, both downloads and the seed command have run.
             f.asset("vek-x86_64-macos", "mac\n");
             f.asset("SHA256SUMS", f.digest("vek-x86_64-macos") + " vek-x86_64-macos\n");
         },
         {},
         "unknown release asset vek-x86_64-macos \xE2\x80\x94 no target-triple mapping",
         {"download", "download"},
         true},
        {"download fails",
         [](ReleasePublish& f) {
             f.normal_draft();
             // The first download exits with code 3, which stops the run before anything else
             // happens.
             f.t.write("gh/fail-download-1", "3");
         },
         {},
         "gh release download failed",
         {"download"},
         false},
        {"upload fails",
         [](ReleasePublish& f) {
             f.normal_draft();
             f.t.write("gh/fail-upload", "1");
         },
         {},
         "gh release upload failed",
         {"download", "download", "upload"},
         true},
        {"version 0",
         [](ReleasePublish& f) { f.normal_draft(); },
         {"--version", "0"},
         "freshly signed update set verifies: Rollback { current: 0, candidate: 0 }",
         {"download", "download"},
         true},
        {"expiry overflow",
         [](ReleasePublish& f) { f.normal_draft(); },
         {"--expires-days", "18446744073709551615"},
         "--expires-days <n>: expiry overflows u64 milliseconds",
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // State is wiped between cases, which also resets the fake gh's download counter and its
        // fail files.
        ASSERT_TRUE(remove_dir_all(state));
        ASSERT_TRUE(create_dir_all(state + "/assets"));
        (void)remove_file(mark);
        (void)remove_dir_all(work());
        c.setup(*this);
        std::vector<std::string> words = {"--tag", "v1.4.0", "--key-id", "rel-k"};
        // --version 7 is added only when the case does not give its own version.
        if (std::find(c.extra.begin(), c.extra.end(), "--version") == c.extra.end())
            words.insert(words.end(), {"--version", "7"});
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        auto r = publish(words);
        EXPECT_EQ(r.code, 101);
        // The checksum-mismatch message depends on the asset's real digest, so it is built here
        // rather than in the table.
        if (c.message.empty()) {
            EXPECT_EQ(r.message,
                      "vek-x86_64-linux: sha256 mismatch \xE2\x80\x94 refusing to sign (computed " +
                          sha256sum(state + "/assets/vek-x86_64-linux") + ", listed " + std::string(64, 'a') +
                          ")");
        } else {
            EXPECT_EQ(r.message, c.message);
        }
        EXPECT_EQ(subcommands(), c.calls);
        EXPECT_EQ(exists(mark), c.seed_read);
        EXPECT_EQ(uploaded(), std::vector<std::string>{});
        if (std::string(c.name) == "binary without a target") {
            // The unmapped binary's signature file already exists, so this stop comes after
            // signing but before any upload.
            EXPECT_TRUE(is_file(work() + "/vek-x86_64-macos.release.json"));
        }
        if (std::string(c.name) == "expiry overflow") {
            // The overflow is caught before the work folder is made.
            EXPECT_FALSE(exists(work()));
        }
    }
}

// A listed name must be a plain file name inside the work folder: relative climbs, absolute paths,
// backslashes, dot names, an embedded NUL and a wildcard are all refused.
TEST_F(ReleasePublish, NamesThatLeaveTheWorkFolderAreRefusedBeforeAnyRead) {
    std::string outside = t.write("outside/evil", "not ours\n");
    asset("vek-x86_64-linux", linux_bytes);
    struct Case {
        std::string name;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"../../outside/evil", R"("../../outside/evil")"},
        {outside, "\"" + outside + "\""},
        {"a\\b", R"("a\\b")"},
        {"..", R"("..")"},
        {".", R"(".")"},
        {"*", R"("")"},
        {std::string("vek\0x", 5), R"("vek\0x")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        (void)remove_file(mark);
        // A good entry first: the refusal still comes before the key is asked for.
        asset("SHA256SUMS",
              digest("vek-x86_64-linux") + " vek-x86_64-linux\n" + sha256sum(outside) + " " + c.name + "\n");
        auto r = publish({"--tag", "v1.4.0", "--key-id", "rel-k", "--version", "7"});
        EXPECT_EQ(r.code, 101);
        // The refusal names the SHA256SUMS entry in quotes, as the table gives it.
        EXPECT_EQ(r.message, "SHA256SUMS: " + c.quoted + " is not a plain file name");
        EXPECT_FALSE(exists(mark));
        // No signature was written next to the outside file.
        EXPECT_FALSE(exists(t / "outside/evil.release.json"));
        EXPECT_EQ(uploaded(), std::vector<std::string>{});
    }
}

TEST_F(ReleasePublish, WithoutADocsBundleTheSetHasNoDocs) {
    normal_draft();
    // The second download, which fetches the docs bundle, fails. Publishing goes on with a warning
    // and a set without docs.
    t.write("gh/fail-download-2", "1");
    auto r = publish({"--tag", "v1.4.0", "--key-id", "rel-k", "--version", "7"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(
        r.out.find("\nWARNING: draft has no vek-docs.tar.gz \xE2\x80\x94 publishing a docs-less update set "
                   "(nodes keep their previous docs)\nsigning as: "),
        std::string::npos)
        << r.out;
    auto set = decode_signed_update_set(read_file(state + "/uploaded/update-set.json"));
    ASSERT_TRUE(set);
    auto m = decode_update_set_metadata(set->metadata_json);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->docs);
    // Upload and edit still happen.
    EXPECT_EQ(subcommands(), (std::vector<std::string>{"download", "download", "upload", "edit"}));
}

TEST_F(ReleasePublish, OutsideTextCannotForgeALine) {
    normal_draft();
    // A key id holding a line break and an escape character is echoed escaped in the signing-as
    // line, so no line of its own can start with release v9.
    auto r = publish(
        {"--tag", "v1.4.0", "--key-id", "k\nrelease v9 signed + published.\x1b[2K", "--version", "7"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("(key_id k\\nrelease v9 signed + published.\\u{1b}[2K)\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\nrelease v9"), std::string::npos) << r.out;
}

// Names and digests in SHA256SUMS are the draft's text: a stop that names one escapes its control
// characters, so that the stop stays the two lines it is.
TEST_F(ReleasePublish, StopsNameForgedChecksumEntriesEscaped) {
    // esc mixes control bytes with plain text; esc_shown is how a stop is expected to print it.
    const std::string esc =
                          "\x1b[2K\xC2\x9B"
                          "1A",
                      esc_shown = "\\u{1b}[2K\\u{9b}1A";
    struct Case {
        const char* name;
        std::function<void(ReleasePublish&)> setup;
        std::function<std::string(ReleasePublish&)> message;
    };
    const std::vector<Case> cases = {
        {"listed file missing",
         [&](ReleasePublish& f) {
             f.asset("vek-x86_64-linux", f.linux_bytes);
             f.asset("SHA256SUMS", f.digest("vek-x86_64-linux") + " vek-x86_64-linux" + esc + "\n");
         },
         [&](ReleasePublish&) {
             return "downloaded asset vek-x86_64-linux" + esc_shown +
                    " missing: No such file or directory (os error 2)";
         }},
        {"checksum mismatch",
         [&](ReleasePublish& f) {
             f.asset("vek-x86_64-linux" + esc, f.linux_bytes);
             f.asset("SHA256SUMS", "ABC" + esc + " vek-x86_64-linux" + esc + "\n");
         },
         [&](ReleasePublish& f) {
             return "vek-x86_64-linux" + esc_shown +
                    ": sha256 mismatch \xE2\x80\x94 refusing to sign (computed " +
                    f.digest("vek-x86_64-linux" + esc) + ", listed abc\\u{1b}[2k\\u{9b}1a)";
         }},
        {"asset without a target",
         [&](ReleasePublish& f) {
             // A name with the vek-x86_64- prefix and only control text after it still matches the
             // download pattern but maps to no target.
             f.asset("vek-x86_64-" + esc, f.linux_bytes);
             f.asset("SHA256SUMS", f.digest("vek-x86_64-" + esc) + " vek-x86_64-" + esc + "\n");
         },
         [&](ReleasePublish&) {
             return "unknown release asset vek-x86_64-" + esc_shown +
                    " \xE2\x80\x94 no target-triple mapping";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(remove_dir_all(state));
        ASSERT_TRUE(create_dir_all(state + "/assets"));
        c.setup(*this);
        auto r = publish({"--tag", "v1.4.0", "--key-id", "rel-k", "--version", "7"});
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.message, c.message(*this));
        // The stop is two lines, a heading ending in a colon followed by the message, and stderr
        // holds no raw escape byte.
        EXPECT_TRUE(r.err.ends_with(":\n" + r.message + "\n")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_EQ(r.err.find_first_of("\x1b"), std::string::npos) << r.err;
    }
}

TEST_F(ReleasePublish, GhMissingFromThePath) {
    // gh is not on PATH, so the very first download cannot start, and the stop carries the
    // operating system's error.
    auto r = publish({"--tag", "v1.4.0", "--key-id", "rel-k", "--version", "7"}, false);
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.message, "gh release download: No such file or directory (os error 2)");
}

TEST_F(ReleasePublish, TheTagNamesTheWorkFolderOnlyWithoutSeparators) {
    normal_draft();
    // The tag goes to gh unchanged, but its slash becomes an underscore in the work folder name.
    // With no leading v, the whole tag is the product version.
    auto r = publish({"--tag", "release/v1", "--key-id", "rel-k", "--version", "7"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto first = calls().at(0);
    EXPECT_EQ(first.at(2), "release/v1");
    EXPECT_EQ(first.at(6), tmp + "/vek-release-release_v1");
    EXPECT_NE(r.out.find("(v7 \"release/v1\", platforms"), std::string::npos) << r.out;
    // Both slash and backslash become underscores, so x/../..\y gives x_.._.._y, a single name
    // under TMPDIR that cannot climb out.
    EXPECT_EQ(release_work_dir(Env::from({{"TMPDIR", "/t"}}), "x/../..\\y"), "/t/vek-release-x_.._.._y");
}

TEST_F(ReleasePublish, ALinkAtTheWorkFolderIsRemovedNotFollowed) {
    normal_draft();
    std::string other = t.write("other/keep", "keep\n");
    // A link is placed where the work folder goes, pointing at another folder.
    ASSERT_EQ(::symlink((t / "other").c_str(), work().c_str()), 0);
    auto r = publish({"--tag", "v1.4.0", "--key-id", "rel-k", "--version", "7"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(other), "keep\n");
    // Nothing was downloaded through the link, and afterwards the path is a real folder.
    EXPECT_FALSE(exists(t / "other/SHA256SUMS"));
    struct stat st {};
    ASSERT_EQ(::lstat(work().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(ReleaseWorkFolder, OnlyARealFolderOfOursPasses) {
    testing::TempDir t;
    // Returns the Stop message, or an empty string when the folder is accepted.
    auto message = [](const std::string& path) -> std::string {
        try {
            require_private_work_dir(path);
        } catch (const Stop& s) {
            return s.message;
        }
        return "";
    };
    ASSERT_TRUE(create_dir_all(t / "mine"));
    // A 0755 folder of ours is accepted and tightened to exactly 0700.
    ASSERT_EQ(::chmod((t / "mine").c_str(), 0755), 0);
    EXPECT_EQ(message(t / "mine"), "");
    struct stat st {};
    ASSERT_EQ(::stat((t / "mine").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    ASSERT_EQ(::symlink((t / "mine").c_str(), (t / "link").c_str()), 0);
    // A link to an accepted folder and a regular file are both refused with the same message.
    EXPECT_EQ(message(t / "link"), "work folder " + t / "link" + ": not a private folder of this user");
    t.write("file", "");
    EXPECT_EQ(message(t / "file"), "work folder " + t / "file" + ": not a private folder of this user");
    // The folder's name holds the tag, which is the caller's text.
    t.write("v1\n\x1b[2K", "");
    // The path is printed with its line break and escape character escaped.
    EXPECT_EQ(message(t / "v1\n\x1b[2K"),
              "work folder " + t / "v1\\n\\u{1b}[2K" + ": not a private folder of this user");

    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
    ASSERT_TRUE(create_dir_all(t / "theirs"));
    // Changing the owner to an id other than ours needs root; the folder then belongs to another
    // user and is refused.
    ASSERT_EQ(::chown((t / "theirs").c_str(), 12345, 12345), 0);
    EXPECT_EQ(message(t / "theirs"), "work folder " + t / "theirs" + ": not a private folder of this user");
}

// Option errors come in a fixed order: an unknown argument first, then tag, key id and version. An
// --expires-days value that does not parse outranks both a missing key id and a bad version, and a
// flag given last with no value reports that flag.
TEST(ReleasePublishOptions, StopInTheirOrder) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--tag", "v1", "--x"}, "unknown arg --x"},
        {{"--tag", "v1", "--x\n\x1b[2K"}, "unknown arg --x\\n\\u{1b}[2K"},
        {{}, "--tag <vX.Y.Z>"},
        {{"--version", "1", "--key-id", "k"}, "--tag <vX.Y.Z>"},
        {{"--tag", "v1", "--version", "1"}, "--key-id <id>"},
        {{"--tag", "v1", "--key-id", "k"}, "--version <u64> (the monotonic release counter)"},
        {{"--tag", "v1", "--key-id", "k", "--version", "-1"},
         "--version <u64> (the monotonic release counter)"},
        {{"--version", "x", "--expires-days", "y", "--tag", "v1"}, "--expires-days <n>"},
        {{"--tag", "v1", "--expires-days"}, "--expires-days <n>"},
        {{"--tag", "v1", "--key-id", "k", "--version", "1", "--tag"}, "--tag <vX.Y.Z>"},
        {{"--tag", "v1", "--key-id", "k", "--version", "1", "--key-id"}, "--key-id <id>"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"release-publish"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        // PATH points nowhere, so no outside tool can run; every case must stop on its options
        // alone.
        auto r = testing::run_cli(args, Env::from({{"PATH", "/nonexistent"}}));
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.message, c.message) << ::testing::PrintToString(c.words);
    }
}

TEST(ReleasePublishOptions, ProductVersionDropsOneLowercaseV) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"v1.4.0", "1.4.0"}, {"2.0.1", "2.0.1"}, {"vv2", "v2"}, {"V1", "V1"}, {"v", ""}, {"", ""}};
    for (const auto& [tag, want] : cases) EXPECT_EQ(release_product_version(tag), want) << tag;
}

TEST(ReleasePublishOptions, AssetTargets) {
    // Every row of the table maps back to its own target. Names are matched exactly, so a trailing
    // space or an uppercase prefix is refused with a Stop.
    for (const auto& row : RELEASE_ASSET_TARGETS) EXPECT_EQ(target_for_asset(row.asset), row.target);
    EXPECT_THROW(target_for_asset("vek-x86_64-linux "), Stop);
    EXPECT_THROW(target_for_asset("VEK-x86_64-linux"), Stop);
}

}  // namespace
}  // namespace quarn
