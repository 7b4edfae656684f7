#!/bin/sh
# The bridge's hardware test in a guest with a real kernel (the shared qemu-guest
# tools: run-guest.sh DIR runs DIR/cmd as root with DIR at /host). Put this file as
# DIR/cmd, with zkv_instruments_hardware_tests (a build without sanitizers) and the
# libusb-1.0 library it needs beside it. A mass-storage gadget over a file on
# dummy_hcd plays a USB disk that usb-storage drives; without usb_storage,
# dummy_hcd, libcomposite and usb_f_mass_storage in the guest's kernel the test is
# skipped.
export LD_LIBRARY_PATH=/host
for m in usb_storage dummy_hcd libcomposite usb_f_mass_storage; do
  modprobe "$m" || { echo "no $m in this kernel: the test is skipped"; exec /host/zkv_instruments_hardware_tests; }
done
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
truncate -s 8M /tmp/medium.img
g=/sys/kernel/config/usb_gadget/zkv
mkdir -p $g/strings/0x409 $g/configs/c.1 $g/functions/mass_storage.0
echo 0x1d6b > $g/idVendor
echo 0x0104 > $g/idProduct
echo ZKVSIM > $g/strings/0x409/manufacturer
echo "ZKV GADGET DISK" > $g/strings/0x409/product
echo GADGET01 > $g/strings/0x409/serialnumber
echo /tmp/medium.img > $g/functions/mass_storage.0/lun.0/file
ln -s $g/functions/mass_storage.0 $g/configs/c.1/
ls /sys/class/udc > $g/UDC
# Bound, then enumerated by usb-storage on the host side of dummy_hcd (after its
# one-second delay): the gadget's disk answers INQUIRY as "File-Stor Gadget".
for i in $(seq 150); do
  lsscsi -g | grep -q "File-Stor" && break
  sleep 0.2
done
lsscsi -g
grep -H . /sys/class/scsi_host/*/proc_name
ZKV_TEST_USB_BRIDGE=1 /host/zkv_instruments_hardware_tests --gtest_filter='RealUsbBridge.*'
