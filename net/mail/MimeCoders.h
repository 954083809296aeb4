// The content coders of a MIME part: base64 in lines of 72 characters,
// quoted-printable in lines of at most 76, and a plain copy for 7bit, 8bit and
// binary. Each moves the bytes of one input stream to one output stream and
// returns the stream error code (0 on success); what was written stays.
#pragma once

#include "net/core/Streams.h"

int Base64EncodeStream(MyStream& input, MyStream& output);
// The input should be in text mode, so that a CR LF line end arrives as LF and
// goes out as CR LF; a CR alone goes out escaped.
int QPEncodeStream(MyStream& input, MyStream& output);
// The first failure of a read or a write, 0 on success.
int CopyStream(MyStream& input, MyStream& output);
// The text of a stream or coder error code; "" for 0 and unknown codes.
const char* UUErrorText(int code);
