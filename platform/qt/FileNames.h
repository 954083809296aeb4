#pragma once
// File and folder names at the widget edge: the file system's bytes are shown as the
// file manager shows them, never taken for Windows-1252 text, and come back as the
// same bytes. (Texts that hold a name, such as a box's message, carry it as
// platform::PathText writes it.)
#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

namespace platform {

inline QString FileNameShown(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }
inline std::string FileNameBytes(const QString& shown) { return QFile::encodeName(shown).toStdString(); }

}  // namespace platform
