# check step 7 over n default-profile overrides, each mirrored in the ci-windows profile.
N=20000
gen() {
  mkdir -p "$2/tree/.config"
  python3 - "$1" "$2/tree/.config/nextest.toml" <<'PY'
import sys
n = int(sys.argv[1])
with open(sys.argv[2], "w") as f:
    for profile, order in (("default", range(n)), ("ci-windows", reversed(range(n)))):
        for i in order:
            f.write(f"[[profile.{profile}.overrides]]\nfilter = 'test(t{i})'\n")
PY
}
run() { "$(dirname "$2")/tests/quarn_at" "$1/tree" step 7; }
