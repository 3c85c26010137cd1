# cmake -DKIT_DIR=<dir> -DVERSION=<version> -DFILES=<name;...> -P write-kit-stamp.cmake
# Writes <dir>/kit.stamp: the version of the packer the kit belongs to, then the SHA-256
# and the name of every file the packer takes from the kit. The packer refuses a kit whose
# stamp names another version or whose files differ from what it lists.
set(text "morvex-onefile kit ${VERSION}\n")
foreach(name IN LISTS FILES)
  file(SHA256 "${KIT_DIR}/${name}" digest)
  string(APPEND text "${digest} ${name}\n")
endforeach()
file(WRITE "${KIT_DIR}/kit.stamp.new" "${text}")
file(RENAME "${KIT_DIR}/kit.stamp.new" "${KIT_DIR}/kit.stamp")
