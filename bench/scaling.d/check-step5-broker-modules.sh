# check step 5 over n modules that bind a broker, all named in one heavy filter line (through
# quarn_at: `quarn check` reads only the tree it was built from).
N=4000
gen() {
  mkdir -p "$2/tree/.config" "$2/tree/crates/a/src"
  python3 - "$1" "$2/tree" <<'PY'
import sys
n, t = int(sys.argv[1]), sys.argv[2]
for i in range(n):
    with open(f"{t}/crates/a/src/m{i}.rs", "w") as f:
        f.write("fn f() {}\nmod tests {\n    Broker::bind(x);\n}\n")
with open(f"{t}/.config/nextest.toml", "w") as f:
    f.write("[test-groups]\nfilter = '" + " | ".join(f"test(/m{i}::tests/)" for i in range(n)) + "'\n")
PY
}
run() { "$(dirname "$2")/tests/quarn_at" "$1/tree" step 5; }
