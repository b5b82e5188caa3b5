# pool-sweep over n folders below the root, each with a link to it beside them: every folder's link
# count is looked up among all the links met by the walk.
N=10000
gen() {
  python3 - "$1" "$2" <<'PY'
import os, sys
n, root = int(sys.argv[1]), sys.argv[2]
os.makedirs(os.path.join(root, "links"))
for i in range(n):
    os.makedirs(os.path.join(root, "pools", f"p{i}"))
    os.symlink(os.path.join(root, "pools", f"p{i}"), os.path.join(root, "links", f"l{i}"))
PY
}
run() { "$2" pool-sweep --root "$1"; }
