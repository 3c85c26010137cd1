# How every launcher image is linked, besides its subsystem: the kit's images in the
# Windows half, and the comparison programs of bench/run.sh, which reads the list from
# packer/image-link-flags.txt in the host build tree, one switch per line.
set(MORVEX_IMAGE_LINK_FLAGS
  -municode -static -s
  -Wl,--gc-sections -Wl,--stack,1048576 -Wl,--dynamicbase
  -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--tsaware
  -Wl,--no-insert-timestamp)
