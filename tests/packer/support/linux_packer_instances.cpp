// The command-line suites with the host's packer.
#include "packer_hosts.hpp"

INSTANTIATE_TEST_SUITE_P(Host, PackerCli, testing::Values(linux_packer()), packer_name());
INSTANTIATE_TEST_SUITE_P(Host, PackerOutputFiles, testing::Values(linux_packer()), packer_name());
INSTANTIATE_TEST_SUITE_P(Host, PackerOutputOverlap, testing::Values(linux_packer()), packer_name());
