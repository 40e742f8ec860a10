// A fresh remote password: "A" and six letters or digits, from the
// operating system's cryptographic random source.
#pragma once

#include <string>

std::string NewPassphrase();
