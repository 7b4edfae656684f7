#!/bin/sh
# Runs inside the guest of the qemu-guest tools (the guest's /host/cmd, with zkv_bench
# beside it in /host): READ (10)s of one block, each at the next LBA, on the guest's
# virtio-scsi disk, through spti (a script that zkv_bench runs on the real device)
# and through sg_dd with one block a transfer, both on the same sg node. Each is
# timed with N and 6N commands, so start-up cancels; prints the cost of one command
# of each and their ratio. Reads only.
set -eu
n=${ZKV_BENCH_COMMANDS:-2000}
# The virtio-scsi disk is the one whose vendor is QEMU (the AHCI disk's is ATA).
node=$(lsscsi -g | awk '$3 == "QEMU" && /QEMU HARDDISK/ && $NF ~ /^\/dev\/sg/ {print $NF; exit}')
[ -n "$node" ] || { echo "no virtio-scsi disk found"; lsscsi -g; exit 1; }
echo "disk: $node"
work=/tmp/zkv-bench; mkdir -p "$work"; cd "$work"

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
  start=$(ns); "$@" > /dev/null; end=$(ns); echo $((end - start))
}

six=$((6 * n))
script "$n"; script "$six"
spti1=$(timed /host/zkv_bench --machine-devices "read10_$n.qx")
spti6=$(timed /host/zkv_bench --machine-devices "read10_$six.qx")
dd1=$(timed sg_dd if="$node" of=/dev/null bs=512 bpt=1 count="$n")
dd6=$(timed sg_dd if="$node" of=/dev/null bs=512 bpt=1 count="$six")
done=$(/host/zkv_bench --machine-devices --output "read10_$n.qx" | tail -1)
[ "$done" = "$n" ] || { echo "spti did not read the disk: $done"; exit 1; }
spti=$(( (spti6 - spti1) / (5 * n) ))
dd=$(( (dd6 - dd1) / (5 * n) ))
echo "READ (10) of one block, per command: spti ${spti} ns, sg_dd bpt=1 ${dd} ns"
awk -v a="$spti" -v b="$dd" 'BEGIN { printf "spti/sg_dd: %.2f\n", a / b }'
