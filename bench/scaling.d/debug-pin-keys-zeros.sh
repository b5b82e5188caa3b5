# debug-pin over a keys file whose extra member is an array of n zeros: the shape where a tree of
# values costs the most per byte of the file.
N=1000000
gen() {
  mkdir -p "$2/home/identity"
  python3 - "$1" "$2/home/identity/release-keys.json" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w") as f:
    f.write('{"keys":{},"revoked":[],"pad":[' + ",".join(["0"] * n) + "]}")
PY
}
run() {
  "$2" debug-pin --key-id k --public-key d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a \
    --home "$1/home"
}
