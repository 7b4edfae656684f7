#!/bin/sh
# Runs inside the guest of the qemu-guest tools (the guest's /host/cmd, with zkv_bench
# beside it in /host): READ (10)s of one block, each at the next LBA, on the guest's
# virtio-scsi disk, through spti (a script that zkv_bench runs on the real device)
# and through sg_dd with one block a transfer, both on the same sg node. Each is
# timed with N and 6N commands, best of five runs, so start-up cancels; prints the cost
# of one command of each and their ratio. Reads only.
set -eu
n=${ZKV_BENCH_COMMANDS:-2000}
runs=${ZKV_BENCH_RUNS:-5}
# The virtio-scsi disk is the one whose vendor is QEMU (the AHCI disk's is ATA).
node=$(lsscsi -g | awk '$3 == "QEMU" && /QEMU HARDDISK/ && $NF ~ /^\/dev\/sg/ {print $NF; exit}')
[ -n "$node" ] || { echo "no virtio-scsi disk found"; lsscsi -g; exit 1; }
echo "disk: $node"
work=/tmp/zkv-bench; mkdir -p "$work"; cd "$work"
export LD_LIBRARY_PATH=/host/lib

script() {  # $1 commands
  cat > "read10_$1.qx" <<QX
use spti;
int32 k;
int32 i;
k = 0;
while (k < DevCount) {
  d = k;
  ident();
  if (strcmp(SerialNumber, "ZKVSCSI0") == 0) break;
  k = k + 1;
}
if (k == DevCount) {
  printf("the disk ZKVSCSI0 is not listed\n");
  exitcode = 1;
}
b = 1;
lba = 0;
i = 0;
while (i < $1 && k < DevCount) {
  r();
  lba = lba + 1;
  i = i + 1;
}
printf("%d\n", i);
QX
}

ns() { date +%s%N; }
timed() {  # command... ; prints the nanoseconds it took
  start=$(ns); "$@" > /dev/null || { echo "failed: $*" >&2; exit 1; }; end=$(ns); echo $((end - start))
}

least() {  # $1 the best so far (empty at first), $2 a new time
  if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi
}

six=$((6 * n))
script "$n"; script "$six"
spti1=; spti6=; dd1=; dd6=
run=0
while [ "$run" -lt "$runs" ]; do  # interleaved, the best of each
  t=$(timed /host/zkv_bench --machine-devices "read10_$n.qx"); spti1=$(least "$spti1" "$t")
  t=$(timed /host/zkv_bench --machine-devices "read10_$six.qx"); spti6=$(least "$spti6" "$t")
  t=$(timed sg_dd if="$node" of=/dev/null bs=512 bpt=1 count="$n"); dd1=$(least "$dd1" "$t")
  t=$(timed sg_dd if="$node" of=/dev/null bs=512 bpt=1 count="$six"); dd6=$(least "$dd6" "$t")
  run=$((run + 1))
done
done=$(/host/zkv_bench --machine-devices --output "read10_$n.qx" | tail -1)
[ "$done" = "$n" ] || { echo "spti did not read the disk: $done"; exit 1; }
spti=$(( (spti6 - spti1) / (5 * n) ))
dd=$(( (dd6 - dd1) / (5 * n) ))
echo "READ (10) of one block, per command (best of $runs): spti ${spti} ns, sg_dd bpt=1 ${dd} ns"
awk -v a="$spti" -v b="$dd" 'BEGIN { printf "spti/sg_dd: %.2f\n", a / b }'
