/*
 * Tests how the remote port comes by its TLS certificate: a fresh pair is made when the disk holds
 * none that serves, a pair that serves is kept, and one that does not is renamed out of the way.
 * The start-up tests plant files under the fixture's root, call start(), then read back the pair,
 * its file mode, the published fingerprint and the logs. makePair supplies pairs to plant, and
 * ServeCertificate is the check that a certificate and key work together. Logs only grow, so a
 * test that must see a single start's messages empties syslog.log first.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "StationTest.h"
#include "config/Certificate.h"
#include "state/Works.h"

namespace {

// Uses EXPECT because ASSERT needs a function returning void; after a failure the caller goes on
// with whatever the pair holds.
CertificatePair makePair(const std::vector<std::string>& names, const std::vector<std::string>& addresses = {}) {
  CertificatePair pair;
  std::string why;
  EXPECT_EQ(MakeCertificate(names, addresses, pair, why), 0) << why;
  return pair;
}

// Returns null when the text holds no readable certificate; otherwise the caller owns the result
// and must free it. The memory BIO reads pem in place without copying it, so it must not outlive
// pem.
X509* parse(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return cert;
}

class Certificate : public StationTest {
 protected:
  // Calling this twice in one test stands for two program starts over the same files.
  std::unique_ptr<RemoteTls> start() { return RemoteTlsServer(w, "192.168.1.120"); }
  std::string crt() const { return root.read("opt/set/remote.crt"); }
  std::string key() const { return root.read("opt/set/remote.key"); }
  // Gives -1 for a missing key, which can never equal 0600. The mask keeps the set-id and sticky
  // bits, so a comparison with 0600 rules those out too.
  int keyMode() const {
    struct stat st {};
    if (stat(root.path("opt/set/remote.key").c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }
};

}  // namespace

TEST_F(Certificate, MadeOnceSavedPrivatelyAndKeptAcrossStarts) {
  std::unique_ptr<RemoteTls> made = start();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->server(), nullptr) << "the pair made in the child serves here";
  std::string cert = crt(), pem = key();
  ASSERT_NE(cert.find("BEGIN CERTIFICATE"), std::string::npos);
  ASSERT_NE(pem.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(keyMode(), 0600);
  // Inside the remount bracket, and read-only again after it.
  EXPECT_NE(root.read("var/log/commands.log").find("mount -o remount defaults,rw /opt/set"), std::string::npos);
  EXPECT_EQ(root.configMountState(), "ro");
  std::string fingerprint = CertificateFingerprint(cert);
  // A SHA-256 digest is 32 bytes, each written as two hex digits and a separator, with none after
  // the last: 32 * 3 - 1 = 95 characters.
  EXPECT_EQ(fingerprint.size(), 32u * 3 - 1);
  EXPECT_EQ(w->remote.certFingerprint.str(), fingerprint);
  EXPECT_NE(sys().find("remote certificate SHA-256 fingerprint " + fingerprint), std::string::npos);
  EXPECT_NE(sys().find("remote certificate made for"), std::string::npos);

  // The first start logged "remote certificate made for", so without this the search for "made"
  // below would find the old line.
  root.write("var/log/syslog.log", "");
  std::unique_ptr<RemoteTls> kept = start();
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(kept->server(), nullptr);
  EXPECT_EQ(kept->server(), kept->server()) << "made once";
  EXPECT_EQ(crt(), cert);
  EXPECT_EQ(key(), pem);
  EXPECT_EQ(w->remote.certFingerprint.str(), fingerprint);
  EXPECT_NE(sys().find("remote certificate /opt/set/remote.crt in use"), std::string::npos);
  EXPECT_EQ(sys().find("made"), std::string::npos) << sys();
  // The PEM header of the key contains this word, so finding it would mean that key text had
  // reached the log.
  EXPECT_EQ(sys().find("PRIVATE"), std::string::npos);
}

TEST_F(Certificate, TheMadeOneIsAnEndCertificateForTheStationsNamesForTenYears) {
  CertificatePair pair = makePair({"shack", "localhost"}, {"192.168.1.120"});
  X509* cert = parse(pair.certPem);
  ASSERT_NE(cert, nullptr);
  // A length of 0 makes OpenSSL measure the name itself. The result is 1 for a match, 0 for none
  // and negative for an error, so comparing with exact values keeps an error from passing as a
  // mismatch.
  for (const char* host : {"shack", "localhost"}) EXPECT_EQ(X509_check_host(cert, host, 0, 0, nullptr), 1) << host;
  EXPECT_EQ(X509_check_host(cert, "other.lan", 0, 0, nullptr), 0);
  EXPECT_EQ(X509_check_ip_asc(cert, "192.168.1.120", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "192.168.1.121", 0), 0);
  EXPECT_EQ(X509_check_ca(cert), 0);
  EXPECT_EQ(X509_check_purpose(cert, X509_PURPOSE_SSL_SERVER, 0), 1);
  int days = 0, seconds = 0;
  // A null start time means now. Ten years of 365 days are 3650, and leap days add two or three,
  // so the range takes either way of counting.
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert)), 1);
  EXPECT_GE(days, 3650);
  EXPECT_LE(days, 3654);
  // The key is borrowed from cert: it must not be freed here, nor used after X509_free.
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  EXPECT_EQ(EVP_PKEY_get_base_id(pub), EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_get_bits(pub), 256);
  X509_free(cert);
  // Every fresh one is a key of its own.
  EXPECT_NE(makePair({"shack"}).keyPem, makePair({"shack"}).keyPem);
}

TEST_F(Certificate, TheStationsNames) {
  struct Case {
    std::string host, lan;
    std::vector<std::string> dns, addresses;
  } cases[] = {
      {"shack", "192.168.1.120", {"shack", "localhost"}, {"192.168.1.120"}},
      {"shack", "0.0.0.0", {"shack", "localhost"}, {}},
      {"", "", {"localhost"}, {}},
      {"localhost", "10.0.0.7", {"localhost"}, {"10.0.0.7"}},
      // A name that would be read as more of the names' text stays out.
      {"evil,IP:1.2.3.4", "192.168.1.120", {"localhost"}, {"192.168.1.120"}},
      {"shack", "192.168.1", {"shack", "localhost"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> dns, addresses;
    StationNames(c.host, c.lan, dns, addresses);
    EXPECT_EQ(dns, c.dns) << c.host;
    EXPECT_EQ(addresses, c.addresses) << c.lan;
  }
}

// The planted name is not one of the station's, yet the pair is kept: a pair is judged by whether
// it serves, not by the names in it.
TEST_F(Certificate, AnOperatorsOwnPairIsUsed) {
  CertificatePair own = makePair({"amp.example.org"});
  root.write("opt/set/remote.crt", own.certPem);
  root.write("opt/set/remote.key", own.keyPem);
  ASSERT_NE(start(), nullptr);
  EXPECT_EQ(crt(), own.certPem);
  EXPECT_EQ(key(), own.keyPem);
  EXPECT_EQ(w->remote.certFingerprint.str(), CertificateFingerprint(own.certPem));
  // The remount that opens the directory for writing contains this text, so its absence shows that
  // no save was begun.
  EXPECT_EQ(root.read("var/log/commands.log").find("rw /opt/set"), std::string::npos) << "nothing written";
}

TEST_F(Certificate, ABrokenPairIsSetAsideNeverDeletedAndAFreshOneMade) {
  // Two pairs are needed for the mismatch, where each half can be read on its own. The cases below
  // point into their strings, so both must live as long as the loop.
  CertificatePair a = makePair({"a"}), b = makePair({"b"});
  struct Case {
    const char* what;
    const char* cert;  // null: no file
    const char* key;
  } cases[] = {
      {"unreadable certificate", "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n", a.keyPem.c_str()},
      {"mismatched key", a.certPem.c_str(), b.keyPem.c_str()},
      {"unreadable key", a.certPem.c_str(), "garbage"},
      {"certificate alone", a.certPem.c_str(), nullptr},
      {"key alone", nullptr, a.keyPem.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root.write("var/log/syslog.log", "");
    std::vector<std::pair<std::string, std::string>> old;
    if (c.cert) old.emplace_back("opt/set/remote.crt", c.cert);
    if (c.key) old.emplace_back("opt/set/remote.key", c.key);
    for (const auto& [path, text] : old) root.write(path, text);
    // Something set aside before is kept too: a new name is found.
    root.write("opt/set/remote.crt.broken", "an older one");
    // With .broken already taken, the next name tried is .broken.2, which is where the planted
    // text must turn up.
    root.write("opt/set/remote.key.broken", "an older one");
    ASSERT_NE(start(), nullptr);
    EXPECT_NE(sys().find("do not serve"), std::string::npos) << sys();
    for (const auto& [path, text] : old) EXPECT_EQ(root.read(path + ".broken.2"), text) << path;
    EXPECT_EQ(root.read("opt/set/remote.crt.broken"), "an older one");
    // The fresh pair serves, and is saved in the bracket.
    std::string why;
    // The pair is read back from disk, so this proves the saved halves match, not just the ones in
    // memory.
    EXPECT_NE(ServeCertificate({crt(), key()}, why), nullptr) << why;
    EXPECT_NE(crt(), a.certPem);
    EXPECT_EQ(keyMode(), 0600);
    EXPECT_EQ(root.configMountState(), "ro");
    // Frees both names again, so that the next case also ends at .broken.2.
    for (const char* f : {"remote.crt", "remote.key"})
      for (const char* n : {".broken.2", ".broken"}) {
        std::string p = std::string("opt/set/") + f + n;
        if (root.exists(p)) unlink(root.path(p).c_str());
      }
  }
}

// With mount failing, the directory cannot be made writable and the pair lives in memory alone.
// The server and the fingerprint must work all the same.
TEST_F(Certificate, WhenNothingCanBeSavedTheFreshPairServesThisRun) {
  root.failCommand("mount", 32);
  std::unique_ptr<RemoteTls> tls = start();
  ASSERT_NE(tls, nullptr);
  EXPECT_NE(tls->server(), nullptr);
  EXPECT_FALSE(root.exists("opt/set/remote.crt"));
  EXPECT_FALSE(root.exists("opt/set/remote.key"));
  EXPECT_NE(sys().find("in use until the next start only"), std::string::npos);
  EXPECT_FALSE(w->remote.certFingerprint.str().empty());
}

TEST_F(Certificate, PairsThatCannotServe) {
  CertificatePair a = makePair({"a"}), b = makePair({"b"});
  struct Case {
    std::string cert, key, why;
  } cases[] = {
      {"", a.keyPem, "certificate cannot be read"},
      {a.certPem, "", "key cannot be read"},
      {a.certPem, b.keyPem, "does not match"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(ServeCertificate({c.cert, c.key}, why), nullptr);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // The same certificate with its own key serves, so the refusals above come from what each case
  // changed.
  std::string why;
  EXPECT_NE(ServeCertificate(a, why), nullptr) << why;
  EXPECT_EQ(CertificateFingerprint("no certificate"), "");
  // Made when the first TLS client comes: a pair that fails then is said,
  // once, and the port has no server.
  RemoteTls late({a.certPem, b.keyPem});
  EXPECT_EQ(late.server(), nullptr);
  // The second call must not try and report again, which the single log line checked below proves.
  EXPECT_EQ(late.server(), nullptr);
  size_t said = sys().find("the remote port reads TLS clients as plain");
  ASSERT_NE(said, std::string::npos) << sys();
  EXPECT_EQ(sys().find("the remote port reads TLS clients as plain", said + 1), std::string::npos);
}

// Opening a FIFO to read waits for a writer, so a start that simply read the path would hang here.
TEST_F(Certificate, AFifoOrADirectoryInPlaceOfThePairIsSetAsideWithoutBeingRead) {
  CertificatePair a = makePair({"a"});
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "directory");
    root.write("opt/set/remote.key", a.keyPem);
    std::string crtPath = root.path("opt/set/remote.crt");
    ASSERT_EQ(fifo ? mkfifo(crtPath.c_str(), 0644) : mkdir(crtPath.c_str(), 0755), 0);
    ASSERT_NE(start(), nullptr);
    struct stat st {};
    // lstat looks at the entry itself, and its type shows that the original object was renamed
    // rather than replaced by a regular file.
    ASSERT_EQ(lstat(root.path("opt/set/remote.crt.broken").c_str(), &st), 0);
    EXPECT_EQ(fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode), true);
    // The key was good, but it moves aside with its certificate because a pair is replaced as a
    // whole.
    EXPECT_EQ(root.read("opt/set/remote.key.broken"), a.keyPem);
    std::string why;
    EXPECT_NE(ServeCertificate({crt(), key()}, why), nullptr) << why;
    // The path must be free before the second round, or mkdir would fail on the existing file.
    unlink(root.path("opt/set/remote.crt").c_str());
    for (const char* n : {"opt/set/remote.crt.broken", "opt/set/remote.key.broken"}) {
      std::string p = root.path(n);
      // In the directory round the certificate is a directory, which needs rmdir; the key is a
      // regular file in both rounds.
      if (fifo || std::string(n).find("key") != std::string::npos)
        unlink(p.c_str());
      else
        rmdir(p.c_str());
    }
  }
}
