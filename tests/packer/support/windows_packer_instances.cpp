// The command-line suites with the Windows packer under Wine.
#include "packer_hosts.hpp"

INSTANTIATE_TEST_SUITE_P(Wine, PackerCli, testing::Values(windows_packer()), packer_name());
INSTANTIATE_TEST_SUITE_P(Wine, PackerOutputFiles, testing::Values(windows_packer()), packer_name());
INSTANTIATE_TEST_SUITE_P(Wine, PackerOutputOverlap, testing::Values(windows_packer()), packer_name());
