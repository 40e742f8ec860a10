/*
 * Finds or makes the certificate pair with which the remote port speaks TLS. RemoteTlsServer reads
 * both files and has a child process check them; if they do not serve, it moves them aside, has
 * another child make a fresh pair and tries to save that. The children answer in length-prefixed
 * text, because nothing they change in memory reaches the parent. The resulting pair goes into a
 * RemoteTls, which builds the actual server at the first request. The OpenSSL helpers free what
 * they allocate on success and failure alike, except firstCertificate, whose result belongs to the
 * caller.
 */
#include "config/Certificate.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "config/SaveFile.h"
#include "platform/Files.h"
#include "platform/Isolated.h"
#include "platform/Log.h"
#include "platform/Socket.h"
#include "state/Works.h"

namespace {

// Ten times 365 days plus three leap days, the most a ten-year span can hold.
constexpr long TEN_YEARS_DAYS = 3653;
constexpr size_t PEM_MAX = 64 * 1024;

// The memory belongs to the BIO, so the text is copied out before the caller frees it.
std::string bioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Returns null when the text holds no readable certificate; otherwise the caller frees the result.
// The error queue is emptied so that a parse failure here does not turn up as the reason of a
// later, unrelated one.
X509* firstCertificate(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  ERR_clear_error();
  return cert;
}

// The certificate is passed as issuer and subject, being self-signed. The "hash" key identifier is
// computed from its public key, so the key must be set before this is called.
bool addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so ext is freed whether or not it succeeded.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// How one file of the pair was found.
enum class PemFile { Read, Missing, Broken };

// A file that cannot be read adds why to *unread ("PATH: not a file but
// a FIFO", ...).
PemFile readPem(const char* path, std::string& out, std::string* unread) {
  out.clear();
  OpenResult result;
  FILE* f = openForReading(path, &result, PEM_MAX);
  if (result == OpenResult::Missing) return PemFile::Missing;
  if (f == nullptr) {
    *unread += std::string(unread->empty() ? "" : "; ") + path + ": " + unreadableText(path, result);
    return PemFile::Broken;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && out.size() < PEM_MAX) out.append(buf, n);
  // Text that reaches PEM_MAX may have been cut, so it counts as Broken just like a read error.
  bool failed = ferror(f) != 0 || out.size() >= PEM_MAX;
  fclose(f);
  return failed ? PemFile::Broken : PemFile::Read;
}

// A name beside path that nothing has yet: PATH.broken, PATH.broken.2, ...
std::string asideName(const char* path) {
  std::string base = std::string(path) + ".broken";
  if (!linkExists(base.c_str())) return base;
  // Numbering runs from 2 to 999; when every name is taken the result is empty and setAside leaves
  // the file where it is.
  for (int i = 2; i < 1000; i++) {
    std::string name = base + "." + std::to_string(i);
    if (!linkExists(name.c_str())) return name;
  }
  return "";
}

// Moves what is at the pair's paths out of the way, inside the remount
// bracket. Returns 0, or -1 when something stayed (logged).
int setAside() {
  return withWritable(CONFIG_DIR_REMOUNT, [] {
    int rc = 0;
    for (const char* path : {REMOTE_CERT_PATH, REMOTE_KEY_PATH}) {
      // An absent half is no failure. One that cannot be moved does not stop the loop either: the
      // other is still tried, and the result is -1.
      if (!linkExists(path)) continue;
      std::string aside = asideName(path);
      if (aside.empty() || renameFile(path, aside.c_str()) != 0) {
        logError("remote certificate: %s cannot be set aside: %s", path, strerror(errno));
        rc = -1;
        continue;
      }
      logInfo("remote certificate: %s set aside as %s", path, aside.c_str());
    }
    return rc;
  });
}

int savePair(const CertificatePair& pair) {
  return withWritable(CONFIG_DIR_REMOUNT, [&] {
    // The key first: a cut between the two leaves a pair that does not
    // match, which the next start sets aside and makes again.
    if (replaceConfigFile(REMOTE_KEY_PATH, pair.keyPem) != 0 || replaceConfigFile(REMOTE_CERT_PATH, pair.certPem) != 0) {
      logError("remote certificate cannot be saved");
      return -1;
    }
    return 0;
  });
}

}  // namespace

// Each step runs only while ok holds, so the first failure falls through to the one cleanup at the
// end, where the OpenSSL free functions accept null. On failure out is left as it was.
int MakeCertificate(const std::vector<std::string>& dnsNames, const std::vector<std::string>& addresses,
                    CertificatePair& out, std::string& why) {
  ERR_clear_error();
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) {
    why = tlsErrorText("no key");
    return -1;
  }
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that may carry extensions.
  bool ok = cert != nullptr && X509_set_version(cert, 2) == 1;
  // A random positive serial: a browser refuses two certificates of one
  // issuer and serial, and every fresh one here has the same issuer name.
  unsigned char serial[16];
  if (ok) ok = RAND_bytes(serial, sizeof serial) == 1;
  if (ok) {
    // Clears the sign bit, 0xFF becoming 0x7F, so the number is positive in its DER form without
    // an extra leading byte.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
  }
  // Validity starts a day in the past, so a client whose clock runs up to 24 hours behind still
  // accepts the certificate.
  if (ok)
    ok = X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600) != nullptr &&
         X509_time_adj_ex(X509_getm_notAfter(cert), TEN_YEARS_DAYS, 0, nullptr) != nullptr;
  if (ok) ok = X509_set_pubkey(cert, key) == 1;
  if (ok) {
    X509_NAME* name = X509_get_subject_name(cert);
    std::string cn = dnsNames.empty() ? "hfamp" : dnsNames.front();
    // The issuer is copied from the subject, which makes the certificate self-issued; the common
    // name must therefore be added first.
    ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                    -1, 0) == 1 &&
         X509_set_issuer_name(cert, name) == 1;
  }
  // Builds a list such as "DNS:amp,DNS:localhost". The comma separates entries, which is why
  // StationNames admits no name containing one.
  std::string san;
  for (const std::string& n : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  for (const std::string& a : addresses) san += (san.empty() ? "IP:" : ",IP:") + a;
  // An end certificate (a browser refuses an authority's one as a site's),
  // for a TLS server, with the names it answers to.
  if (ok)
    ok = addExtension(cert, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert, NID_key_usage, "critical,digitalSignature") &&
         addExtension(cert, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert, NID_subject_key_identifier, "hash") &&
         (san.empty() || addExtension(cert, NID_subject_alt_name, san));
  // Signing comes last because the signature covers all fields and extensions above. X509_sign
  // returns the signature's length, hence the test for more than 0.
  if (ok) ok = X509_sign(cert, key, EVP_sha256()) > 0;
  BIO* certOut = BIO_new(BIO_s_mem());
  BIO* keyOut = BIO_new(BIO_s_mem());
  if (ok)
    ok = certOut && keyOut && PEM_write_bio_X509(certOut, cert) == 1 &&
         PEM_write_bio_PrivateKey(keyOut, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (ok) {
    out.certPem = bioText(certOut);
    out.keyPem = bioText(keyOut);
  } else {
    why = tlsErrorText("the certificate cannot be made");
  }
  BIO_free(certOut);
  BIO_free(keyOut);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok ? 0 : -1;
}

std::string CertificateFingerprint(const std::string& certPem) {
  X509* cert = firstCertificate(certPem);
  if (cert == nullptr) return "";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::string text;
  // SHA-256 gives 32 bytes, so the text has 64 hex digits and 31 colons, 95 characters. Each
  // piece, such as ":AB", fills hex with its terminator.
  if (X509_digest(cert, EVP_sha256(), md, &len) == 1) {
    char hex[4];
    for (unsigned int i = 0; i < len; i++) {
      snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
      text += hex;
    }
  }
  X509_free(cert);
  return text;
}

std::unique_ptr<TlsServer> ServeCertificate(const CertificatePair& pair, std::string& why) {
  X509* cert = firstCertificate(pair.certPem);
  if (cert == nullptr) {
    why = "the certificate cannot be read";
    return nullptr;
  }
  // A negative result means the end date has passed. Expiry is tested here, before the pair is
  // handed to TlsServer::make.
  bool expired = X509_cmp_current_time(X509_get0_notAfter(cert)) < 0;
  X509_free(cert);
  if (expired) {
    why = "the certificate has expired";
    return nullptr;
  }
  return TlsServer::make(pair.certPem, pair.keyPem, why);
}

void StationNames(const std::string& hostName, const std::string& lanAddress, std::vector<std::string>& dnsNames,
                  std::vector<std::string>& addresses) {
  dnsNames.clear();
  addresses.clear();
  // A name goes in only as letters, digits, '-', '_' and '.': anything
  // else would be read as more of the extension's text.
  bool plain = !hostName.empty() && hostName != "localhost";
  for (char c : hostName)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') plain = false;
  // A host name like "ham shack" is dropped because of its space, leaving "localhost" alone. A
  // host already called "localhost" is not listed twice.
  if (plain) dnsNames.push_back(hostName);
  dnsNames.push_back("localhost");
  struct in_addr a;
  // The all-zero address is no address a client could call, so it is left out. The text is written
  // anew from the parsed form.
  if (inet_pton(AF_INET, lanAddress.c_str(), &a) == 1 && a.s_addr != 0) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    addresses.push_back(text);
  }
}

TlsServer* RemoteTls::server() {
  if (!tried_) {
    // Set before the attempt, so a failure is remembered too: later calls return null without
    // trying or logging again.
    tried_ = true;
    std::string why;
    server_ = TlsServer::make(pair_.certPem, pair_.keyPem, why);
    if (!server_) logError("remote certificate: %s; the remote port reads TLS clients as plain", why.c_str());
    // The texts are used once, so the copy of the private key is dropped whatever the outcome.
    pair_ = {};
  }
  return server_.get();
}

namespace {

// A child's answer: texts, each with its length in front.
std::string packFields(std::initializer_list<std::string> fields) {
  std::string out;
  // The lengths let a field hold colons and line ends, as PEM text does: an empty text and "ab"
  // become "0:2:ab".
  for (const std::string& f : fields) out += std::to_string(f.size()) + ":" + f;
  return out;
}

// From "0:2:ab" the first pass yields "" and moves to index 2, the second yields "ab" and ends at
// 6. An empty answer gives no fields, so callers test the count before indexing.
std::vector<std::string> unpackFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < text.size()) {
    size_t colon = text.find(':', at);
    if (colon == std::string::npos) break;
    size_t n = std::stoul(text.substr(at, colon - at));
    fields.push_back(text.substr(colon + 1, n));
    at = colon + 1 + n;
  }
  return fields;
}

// In the child: why the pair does not serve ("" when it does), and its
// fingerprint.
std::string checkPair(const CertificatePair& pair) {
  std::string why;
  if (!ServeCertificate(pair, why) && why.empty()) why = "the pair cannot serve";
  // Two fields in either case; the second is empty when the pair does not serve.
  return packFields({why, why.empty() ? CertificateFingerprint(pair.certPem) : ""});
}

// In the child: a fresh pair for the names that serves, or why there is
// none; then the pair and its fingerprint.
std::string makePair(const std::vector<std::string>& dnsNames, const std::vector<std::string>& addresses) {
  CertificatePair pair;
  std::string why;
  if (MakeCertificate(dnsNames, addresses, pair, why) == 0 && !ServeCertificate(pair, why) && why.empty())
    why = "the fresh pair cannot serve";
  // One field means failure, four mean success, and RemoteTlsServer relies on that count. The pair
  // is tried as a server before it is handed over.
  if (!why.empty()) return packFields({why});
  return packFields({"", pair.certPem, pair.keyPem, CertificateFingerprint(pair.certPem)});
}

}  // namespace

std::unique_ptr<RemoteTls> RemoteTlsServer(Works* works, const std::string& lanAddress) {
  // Cleared first, so the early return below leaves no fingerprint of a pair that is not in use.
  works->remote.certFingerprint.set("");
  CertificatePair pair;
  std::string unread;
  PemFile cert = readPem(REMOTE_CERT_PATH, pair.certPem, &unread);
  PemFile key = readPem(REMOTE_KEY_PATH, pair.keyPem, &unread);
  bool serves = false;
  std::string why, fingerprint;
  if (cert == PemFile::Read && key == PemFile::Read) {
    std::vector<std::string> checked = unpackFields(runIsolated([&] { return checkPair(pair); }));
    why = checked.size() == 2 ? checked[0] : "the pair could not be checked";
    serves = why.empty();
    if (serves) {
      fingerprint = checked[1];
      logInfo("remote certificate %s in use", REMOTE_CERT_PATH);
    }
  } else if (cert != PemFile::Missing || key != PemFile::Missing) {
    // With both files missing this branch is skipped and why stays empty: a first start makes its
    // pair without an error and has nothing to set aside.
    why = !unread.empty()                                ? "the pair cannot be read: " + unread
          : cert == PemFile::Read || key == PemFile::Read ? "one half of the pair is missing"
                                                          : "the pair cannot be read";
  }
  if (!serves) {
    // What could not be set aside is not overwritten either.
    bool aside = true;
    if (!why.empty()) {
      logError("remote certificate %s and key %s do not serve (%s): set aside, a fresh pair is made", REMOTE_CERT_PATH,
               REMOTE_KEY_PATH, why.c_str());
      aside = setAside() == 0;
    }
    std::vector<std::string> dnsNames, addresses;
    StationNames(localHostName(), lanAddress, dnsNames, addresses);
    std::vector<std::string> made = unpackFields(runIsolated([&] { return makePair(dnsNames, addresses); }));
    if (made.size() != 4 || !made[0].empty()) {
      logError("remote certificate: %s; the remote port speaks plain only",
               made.empty() || made[0].empty() ? "no fresh pair could be made" : made[0].c_str());
      return nullptr;
    }
    pair = {made[1], made[2]};
    fingerprint = made[3];
    std::string names;
    for (const std::string& n : dnsNames) names += " " + n;
    for (const std::string& a : addresses) names += " " + a;
    // If something could not be moved, savePair is not called; the fresh pair then lives in memory
    // only, and the next start goes through all this again.
    if (aside && savePair(pair) == 0)
      logInfo("remote certificate made for%s, saved as %s", names.c_str(), REMOTE_CERT_PATH);
    else
      logError("remote certificate made for%s, in use until the next start only", names.c_str());
  }
  works->remote.certFingerprint.set(fingerprint);
  logInfo("remote certificate SHA-256 fingerprint %s", fingerprint.c_str());
  return std::make_unique<RemoteTls>(std::move(pair));
}
