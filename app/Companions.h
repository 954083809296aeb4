#pragma once
// Handing a file, folder or address to the desktop's opener from any form: what
// cannot be opened is shown in an information box and logged.
#include <string>

void OpenOrReport(const std::string& target);
