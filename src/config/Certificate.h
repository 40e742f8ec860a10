// The remote port's certificate and its life: made by the station when it
// has none (an EC P-256 key, self-signed, ten years), kept in /opt/set
// across restarts, an operator's own pair used instead when it serves, and
// a broken pair set aside (never deleted) for a fresh one. Saved through the
// save helper; the key file is 0600.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Tls.h"

struct Works;

inline constexpr const char* REMOTE_CERT_PATH = "/opt/set/remote.crt";
inline constexpr const char* REMOTE_KEY_PATH = "/opt/set/remote.key";

struct CertificatePair {
  std::string certPem;
  std::string keyPem;
};

// A fresh key and a self-signed certificate for the names (DNS names, and
// IPv4 addresses in dotted form), valid for ten years from now. The first
// DNS name is the subject's common name. Returns 0, or -1 with the reason
// in why.
int MakeCertificate(const std::vector<std::string>& dnsNames, const std::vector<std::string>& addresses,
                    CertificatePair& out, std::string& why);

// The certificate's SHA-256 fingerprint as a browser shows it
// ("AB:CD:..."); "" when the text holds no certificate.
std::string CertificateFingerprint(const std::string& certPem);

// The server made from a pair, when it serves: both read, the key the
// certificate's, not expired. Null with the reason in why otherwise.
std::unique_ptr<TlsServer> ServeCertificate(const CertificatePair& pair, std::string& why);

// The remote port's TLS: a pair known to serve, whose server is made when
// the first TLS client comes. A station that no TLS client reaches never
// holds the library's context, nor the code and tables making it touches
// (some 4 MB resident for the whole run).
class RemoteTls {
 public:
  explicit RemoteTls(CertificatePair pair) : pair_(std::move(pair)) {}
  // The server, made at the first call; null (logged once) when it cannot
  // be made, and the port then reads TLS clients as plain.
  TlsServer* server();

 private:
  CertificatePair pair_;
  std::unique_ptr<TlsServer> server_;
  bool tried_ = false;
};

// The station's names for its certificate: the host name, "localhost",
// and the LAN address when it is a real one.
void StationNames(const std::string& hostName, const std::string& lanAddress, std::vector<std::string>& dnsNames,
                  std::vector<std::string>& addresses);

// At the remote server's start: the pair of /opt/set (made, or set aside
// and made again, as needed), its fingerprint logged and put into
// works->remote.certFingerprint. Null (logged) when no pair can serve: the
// port then speaks plain only. The checks and the making run in a child
// process of their own, so that what they touch of the library is not
// this process's to keep.
std::unique_ptr<RemoteTls> RemoteTlsServer(Works* works, const std::string& lanAddress);
