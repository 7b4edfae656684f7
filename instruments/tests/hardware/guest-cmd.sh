#!/bin/sh
# The fixture drive's hardware test in a guest with a real kernel (the shared
# qemu-guest tools: run-guest.sh DIR runs DIR/cmd as root with DIR at /host). Put
# this file as DIR/cmd, with zkv_instruments_hardware_tests (a build without
# sanitizers) and tools/fixtures/usb_fixture_gadget.py beside it. The guest needs
# python3 and libusb-1.0; its kernel must offer dummy_hcd, libcomposite and
# usb_f_fs, else the test is skipped.
ids=1234:5678
for m in dummy_hcd libcomposite usb_f_fs; do
  modprobe "$m" || { echo "no $m in this kernel: the test is skipped"; exec /host/zkv_instruments_hardware_tests; }
done
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
truncate -s 1M /tmp/medium.img
python3 /host/usb_fixture_gadget.py "$ids" /tmp/medium.img 0 > /tmp/gadget.log 2>&1 &
gadget=$!
# Bound, then enumerated by the host side of dummy_hcd.
for i in $(seq 100); do
  grep -qs 5678 /sys/bus/usb/devices/*/idProduct && break
  sleep 0.2
done
cat /tmp/gadget.log
grep -H . /sys/bus/usb/devices/*/idVendor /sys/bus/usb/devices/*/idProduct
ZKV_TEST_USB_FIXTURE=$ids /host/zkv_instruments_hardware_tests
rc=$?
kill "$gadget"
exit $rc
