// Names beyond the ANSI code page ("Zoë", "日本") through quarn.exe: in arguments, in the child's
// arguments, in the ledger row, and as the home folder, keys file, ledger folder and pool root. An
// argument that is not valid Unicode stops the run as invalid UTF-8 does on Linux.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/path.hpp"
#include "platform/windows/base/wide.hpp"
#include "testsupport/support.hpp"
#include "windows_e2e.hpp"

namespace quarn {
namespace {

using namespace windows_e2e;  // NOLINT(google-build-using-namespace)
using testing::read_file;
using testing::TempDir;

// Each name is written as escaped UTF-8 bytes, so the source file's own encoding cannot change
// what the binary is given.
const std::string kZoe = "Zo\xC3\xAB";
const std::string kNihon = "\xE6\x97\xA5\xE6\x9C\xAC";
const std::string kEtape = "\xC3\xA9tape";
const std::string kAr = "\xC3\xA1r.bin";

// disk-floor gets a folder path and a label that both need UTF-8. The label is checked at the very
// end of the output line, so it has to survive being read as an argument and being written back
// out.
TEST(WindowsUnicodeArgs, DiskFloorMeasuresAFolderNamedBeyondTheCodePage) {
    TempDir t;
    std::string folder = t / kZoe;
    ASSERT_TRUE(create_dir_all(folder));
    // With a floor of 0 the expected exit 0 does not depend on how much space the drive has free.
    auto r = quarn(QUARN_BIN, {"disk-floor", "--path", folder, "--floor-gb", "0", "--label", kNihon},
                   t.path(), windows_env(t));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("disk preflight: drive=")) << r.out;
    EXPECT_TRUE(r.out.ends_with(" floor_bytes=0 label=" + kNihon + "\n")) << r.out;
}

// Runs keygen, sign and verify with the artifact, its signature file and the pinned keys file all
// in folders whose names need UTF-8.
TEST(WindowsUnicodeArgs, ReleaseSignAndVerifyAnArtifactAndKeysFileInUnicodeFolders) {
    TempDir t;
    Env env = windows_env(t);
    // The temporary folder, where the pinned keys file is read, has such a name too.
    std::string tmp = t / (kNihon + " tmp");
    ASSERT_TRUE(create_dir_all(tmp));
    // Setting both TMP and TEMP keeps the temporary folder the binary resolves on this folder,
    // whichever of the two variables it reads.
    env.set("TMP", tmp);
    env.set("TEMP", tmp);
    auto keygen = quarn(QUARN_BIN, {"release-keygen", "k"}, t.path(), env);
    ASSERT_EQ(keygen.code, 0) << keygen.err;
    std::smatch m;
    // Captures the public and seed hex, 64 lowercase hex digits each. [\s\S]* accepts any trailing
    // text, newlines included, which '.' would not match.
    static const std::regex head(
        "key_id:     k\npublic_hex: ([0-9a-f]{64})\nseed_hex:   ([0-9a-f]{64})\n[\\s\\S]*");
    ASSERT_TRUE(std::regex_match(keygen.out, m, head)) << keygen.out;
    const std::string public_hex = m[1], seed_hex = m[2];

    std::string artifact = join(t / (kNihon + " files"), kAr);
    t.write(kNihon + " files/" + kAr, "artifact bytes\n");
    Env signing = env;
    // The seed reaches release-sign only through the environment, never as an argument.
    signing.set("VEK_RELEASE_SEED", seed_hex);
    auto sign =
        quarn(QUARN_BIN, {"release-sign", "--key-id", "k", "--version", "3", artifact}, t.path(), signing);
    ASSERT_EQ(sign.code, 0) << sign.err;
    EXPECT_TRUE(is_file(artifact + ".release.json"));

    // The pinned key map is written under the UTF-8-named temporary folder, so verify succeeds
    // only if quarn.exe finds that folder under its real name.
    ASSERT_TRUE(write_whole(join(tmp, "vek-release-verify-no-such-keys.json"),
                            R"({"keys":{"k":")" + public_hex + R"("}})"));
    auto verify = quarn(QUARN_BIN, {"release-verify", artifact + ".release.json", artifact}, t.path(), env);
    EXPECT_EQ(verify.code, 0) << verify.err;
    EXPECT_TRUE(verify.out.ends_with("artifact VERIFIED: " + artifact + "\n")) << verify.out;
}

// bench-wrap has to hand a UTF-8 path to cmd.exe unchanged and also write a UTF-8 step name into
// its ledger row.
TEST(WindowsUnicodeArgs, BenchWrapPassesUnicodeToTheChildAndKeepsTheStepName) {
    TempDir t;
    std::string file = join(t / (kNihon + " files"), kAr);
    t.write(kNihon + " files/" + kAr, "x");
    std::string ledger = t / (kZoe + " ledger");
    auto r = quarn(QUARN_BIN,
                   {"bench-wrap", "--step", kEtape + " " + kNihon, "--ledger", ledger, "--", "cmd", "/c",
                    "if", "exist", file, "exit", "7"},
                   t.path(), windows_env(t));
    // 7 only when cmd.exe found the file by the name it was given.
    EXPECT_EQ(r.code, 7) << r.err;
    // One run of bench-wrap leaves exactly one row file in the ledger folder.
    auto files = list_dir_sorted(ledger);
    ASSERT_TRUE(files) << files.error().display();
    ASSERT_EQ(files->size(), 1u);
    std::string row = read_file(join(ledger, (*files)[0].name));
    // The step name has to appear in the JSON row as the same UTF-8 bytes, not as escapes or
    // code-page text.
    EXPECT_TRUE(row.starts_with("{\"step\":\"" + kEtape + " " + kNihon + "\",")) << row;
}

// The --home folder is not created beforehand. The command builds releases under it and echoes the
// full UTF-8 path.
TEST(WindowsUnicodeArgs, DebugMarkAppliedInAUnicodeHome) {
    TempDir t;
    std::string home = join(t / kZoe, "node");
    auto r =
        quarn(QUARN_BIN, {"debug-mark-applied", "--version", "2", "--home", home}, t.path(), windows_env(t));
    ASSERT_EQ(r.code, 0) << r.err;
    std::string releases = join(home, "releases");
    EXPECT_EQ(r.out, "DEBUG_MARKED_APPLIED version=2 releases=" + releases + "\n");
    EXPECT_EQ(read_file(join(releases, "applied-state.json")), R"({"phase":"applied","version":2})");
}

TEST(WindowsUnicodeArgs, PoolSweepUnderAUnicodeRoot) {
    TempDir t;
    t.write(kNihon + " pools/" + kZoe + "/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55");
    auto r = quarn(QUARN_BIN, {"pool-sweep", "--root", t / (kNihon + " pools")}, t.path(), windows_env(t));
    EXPECT_EQ(r.code, 0) << r.err;
    // Finding the pool's folder name in the listing shows that the root was walked and that names
    // inside it were printed intact.
    EXPECT_NE(r.out.find(kZoe), std::string::npos) << r.out;
}

// Runs quarn.exe with a command line given in UTF-16 as it is (the runner would make valid text of
// it); standard output and error go to files.
testing::RunResult run_wide(const TempDir& t, const std::wstring& args) {
    // The executable path is quoted and args is appended as it is, so even malformed UTF-16
    // reaches the child's command line unchanged.
    std::wstring exe = win::widen(QUARN_BIN);
    std::wstring line = L"\"" + exe + L"\" " + args;
    // The handles must be inheritable, and CreateProcessW is called with bInheritHandles TRUE, or
    // else the child could not write to the two files.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    std::wstring out_path = win::widen(t / "out.txt"), err_path = win::widen(t / "err.txt");
    // CREATE_ALWAYS truncates the output of any earlier run in the same folder.
    win::Handle out(
        CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    win::Handle err(
        CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // STARTF_USESTDHANDLES tells the child to use hStdOutput and hStdError. Standard input is left
    // unset.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.get();
    si.hStdError = err.get();
    PROCESS_INFORMATION pi{};
    testing::RunResult r;
    // CreateProcessW may write into the command-line buffer, so it gets the mutable line.data().
    // If the start fails, the default-constructed result is returned.
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return r;
    win::Handle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    // Drops the parent's write handles to both files before they are read back.
    out = win::Handle();
    err = win::Handle();
    r.code = static_cast<int>(code);
    r.out = read_file(t / "out.txt");
    r.err = read_file(t / "err.txt");
    return r;
}

// L"\xD800" puts a lone high surrogate into the path argument, which has no UTF-8 form.
TEST(WindowsUnicodeArgs, AnUnpairedSurrogateStopsAsInvalidUtf8) {
    TempDir t;
    auto r = run_wide(t, L"disk-floor --path C:\\x\xD800y --floor-gb 0");
    EXPECT_EQ(r.code, 101) << r.out;
    EXPECT_EQ(r.out, "");
    // Arguments are counted from the program name as 0: disk-floor is 1, --path is 2, and the path
    // holding the surrogate is 3.
    EXPECT_TRUE(r.err.ends_with("\ninvalid UTF-8 in command-line argument 3\n")) << r.err;
}

}  // namespace
}  // namespace quarn
