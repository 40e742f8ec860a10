// What the working picture shows under the button bar's control: the
// parameter list, the memory table, the filter pages, the main screen's
// information lines and operator messages, a running tune's progress, the
// error tiles, the status page and the transmit indicator. Everything is redrawn each frame.
#pragma once

#include <cstddef>
#include <string>

struct Works;
struct TrxParams;

// Operator-message bits of operatorMsgFlags.
inline constexpr unsigned MSG_SECOND_FUNCTION = 0x01;
inline constexpr unsigned MSG_BYPASS_NOT_SAVED = 0x02;
inline constexpr unsigned MSG_LOCAL_MODE = 0x04;
inline constexpr unsigned MSG_UPDATE = 0x08;
inline constexpr unsigned MSG_LOCKED = 0x10;
inline constexpr unsigned MSG_TUNE_DISABLED = 0x20;
inline constexpr unsigned MSG_BYPASS_ACTIVE = 0x40;
inline constexpr unsigned MSG_WAITING_TUNE = 0x80;

void DrawParameters(Works* works);
void DrawError(Works* works);
void ViewStatusInfo(Works* works, const TrxParams* params);
// The status page's certificate line: "TLS SHA-256 " and the fingerprint's
// hexadecimal digits in groups of four (the colon form is too wide for the
// panel).
std::string CertificateLine(const std::string& fingerprint);
void ViewStatusTX(Works* works);
void DrawTastoErrore(Works* works, int x0, int x1, int position);

// 1 when an error other than the temperature warnings 2, 22, 23, 24 is
// listed.
int VerifyError(Works* works);

// The value text of a page (size bytes). For an address page also gives
// the four octets and the cursor being edited (when the pointers are set).
void LoadParameterMenu(Works* works, char* text, size_t size, int page, unsigned char* octets = nullptr,
                       int* cursor = nullptr);

// The operator message the main screen shows now, or null.
const char* OperatorMessage(Works* works);
