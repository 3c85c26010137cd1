// Signing: a packed executable takes an Authenticode signature that verifies, the
// signature covers the attached data, and the signed executable still lists and runs.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "commands/list.hpp"
#include "pe/pe_image.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Runs a chain of steps in a scratch directory: openssl makes a key and certificate, osslsigncode
// signs the built sample with them, and the signed copy is verified, listed and run. A copy with
// one bit flipped must then fail the same verification. ASSERT guards the two steps whose files
// the rest needs; the other checks use EXPECT, so one failure still lets the others report.
TEST(Signing, APackedExecutableSignsVerifiesAndStillListsAndRunsWhileATamperedOneFails)
{
    test_dir dir;
    // -x509 makes the certificate self-signed, so cert.pem serves below both as the signer's and
    // as the trusted root; -nodes leaves the key without a passphrase.
    process_result certificate = run_process(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
         "-subj", "/CN=Morvex onefile test", "-days", "2"},
        in_directory(dir.path));
    ASSERT_EQ(certificate.status, 0) << certificate.err;
    process_result signing = run_process({"osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-n",
                                          "sample", "-in", MORVEX_SAMPLE_EXE, "-out", "signed.exe"},
                                         in_directory(dir.path));
    ASSERT_EQ(signing.status, 0) << signing.out << signing.err;

    process_result verified = run_process(
        {"osslsigncode", "verify", "-CAfile", "cert.pem", "-in", "signed.exe"}, in_directory(dir.path));
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("Signature verification: ok"), std::string::npos) << verified.out;
    EXPECT_EQ(morvex::format_listing(morvex::list_attached(dir.path / "signed.exe")),
              morvex::format_listing(morvex::list_attached(MORVEX_SAMPLE_EXE)));
    process_result ran = run_under_wine(dir.path / "signed.exe", {"signed"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("argv[1] = signed"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("sample: packed file says: Hello"), std::string::npos) << ran.out;

    // One byte of the payload changed: the signature no longer holds.
    std::vector<unsigned char> bytes = morvex::read_whole_file((dir.path / "signed.exe").string());
    morvex::attached_location where = morvex::locate_attached(bytes);
    // XOR with 1 always changes the byte, 0x40 to 0x41 for instance, and half of a nonzero size
    // stays inside the attached data.
    bytes[where.offset + where.size / 2] ^= 0x01;
    // The unnamed stream closes at the end of this statement, so the file is written out before
    // osslsigncode opens it.
    std::ofstream(dir.path / "tampered.exe", std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    process_result tampered = run_process(
        {"osslsigncode", "verify", "-CAfile", "cert.pem", "-in", "tampered.exe"}, in_directory(dir.path));
    EXPECT_NE(tampered.status, 0) << tampered.out;
}

}  // namespace
