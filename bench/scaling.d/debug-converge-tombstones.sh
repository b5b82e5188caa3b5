# debug-converge over a roster of n members, every one of them tombstoned: the run ends with "no
# expected nodes" before it looks for the daemon.
N=10000
gen() {
  mkdir -p "$2/home/identity"
  python3 - "$1" "$2/home/identity/roster.json" <<'PY'
import json, sys
n = int(sys.argv[1])
keys = [f"{i:064x}" for i in range(n)]
json.dump({"members": [{"pubkey_hex": k, "subnet": "lab", "label": "", "machine_id": "", "last_seen": "",
                        "lease_epoch": 0} for k in keys],
           "tombstones": [{"pubkey_hex": k, "subnet": "lab", "stamp": ""} for k in reversed(keys)]},
          open(sys.argv[2], "w"))
PY
}
run() { "$2" debug-converge --version 7 --home "$1/home"; }
