// The header block of a message and its generated Date and Message-Id values.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/mail/MailUtil.h"
#include "net/mail/Smtp.h"

namespace {

// One counter for the whole process; the first id carries 1.
std::atomic<std::uint32_t> messageIdCounter{1};

// The search runs over the stored length and not to the first zero byte.
bool HasLineBreak(const DynStr& s) {
  return std::memchr(s.Data(), '\r', s.Length()) || std::memchr(s.Data(), '\n', s.Length());
}

// Removes CR LF pairs from the end, then one lone LF, and appends one CR LF.
int TerminateOtherHeaders(DynStr& headers) {
  // Changes the stored headers in place and gives the same result when run again, so a second
  // build adds no further line end. "X: 1", "X: 1\n" and "X: 1\r\n\r\n" all become "X: 1\r\n".
  std::uint32_t n = headers.Length();
  const char* d = headers.Data();
  while (n >= 2 && d[n - 2] == '\r' && d[n - 1] == '\n') n -= 2;
  if (n >= 1 && d[n - 1] == '\n') --n;
  if (headers.Set(n)) return core_error::kOutOfMemory;
  return headers.AppendText("\r\n");
}

}  // namespace

// Refuses any line break in the two receipt addresses and the message id, since a break there
// would start a header line of its own. OtherHeaders may have several lines and is scanned for
// empty ones instead.
int CSMTP::CheckHeaderValues() {
  bool bad = HasLineBreak(ReadReceiptTo) || HasLineBreak(DeliveryNotificationTo) || HasLineBreak(MessageId);
  // An empty line inside the caller's header lines would end the header block and
  // turn the rest into message text.
  const char* d = OtherHeaders.Data();
  std::uint32_t begin = 0, end = OtherHeaders.Length();
  // A leading CR LF marks a complete header block; BuildHeaders drops that pair, so the scan
  // starts behind it.
  if (end > 1 && d[0] == '\r' && d[1] == '\n') begin = 2;
  while (end > begin && (d[end - 1] == '\r' || d[end - 1] == '\n')) --end;
  bool lineStart = false, afterCR = false;
  for (std::uint32_t i = begin; i < end && !bad; ++i) {
    if (d[i] == '\r' || d[i] == '\n') {
      // The LF of a CR LF pair belongs to the break already counted. In "A\r\n\r\nB" the first CR
      // sets lineStart, its LF is skipped, and the second CR finds lineStart still set, which is
      // an empty line. In "A\r\nB" the B clears it.
      if (d[i] == '\n' && afterCR) {
        afterCR = false;
        continue;
      }
      if (lineStart) bad = true;
      lineStart = true;
      afterCR = d[i] == '\r';
    } else {
      lineStart = afterCR = false;
    }
  }
  if (!bad) return 0;
  CCore::Message.SetText("A header value may not contain CR or LF.");
  return smtp_error::kHeaderValue;
}

// A value of just "*" asks for the current time. The date is appended behind the star, so later
// calls find a longer value and return the same date. The pointer leads into MessageDate and lasts
// until that string changes.
const char* CSMTP::MessageDateValue() {
  if (MessageDate.Length() == 1 && MessageDate.Data()[0] == '*') {
    // Mail dates need English names; strftime would follow the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm t = mail::UtcNow();
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7], t.tm_mday,
                  kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    MessageDate.AppendText(text);
  }
  const char* d = MessageDate.Data();
  return d[0] == '*' ? d + 1 : d;
}

// Uses the same star scheme as the date, so an id stays the same each time the headers are
// rebuilt.
const char* CSMTP::MessageIdValue() {
  if (MessageId.Length() == 1 && MessageId.Data()[0] == '*') {
    // fetch_add returns the old value in one atomic step, so threads building ids at the same time
    // get different counters.
    const std::uint32_t counter = messageIdCounter.fetch_add(1);
    char text[80];
    // "%ul" prints an unsigned number followed by the letter l, which keeps the numbers apart: 5,
    // 100, 2 and 1 give "<5l.100l2l1l".
    std::snprintf(text, sizeof text, "<%ul.%ul%ul%ul", objectNumber_, mail::TickCount32(), bufferNumber_, counter);
    std::string id = text;
    const char* f = From.Data();
    if (const char* at = static_cast<const char*>(std::memchr(f, '@', From.Length()))) {
      const char* end = f + From.Length();
      const char* p = at;
      while (p < end && static_cast<unsigned char>(*p) > ' ' && *p != '>') ++p;
      id.append(at, static_cast<std::size_t>(p - at));
    }
    id += '>';
    MessageId.AppendText(id.c_str());
  }
  const char* d = MessageId.Data();
  return d[0] == '*' ? d + 1 : d;
}

int CSMTP::BuildHeaders() {
  HeaderBlock.Clear();
  // A block supplied by the caller replaces the generated headers entirely; the pair that marks it
  // is not sent.
  if (OtherHeaders.Length() > 1 && OtherHeaders.Data()[0] == '\r' && OtherHeaders.Data()[1] == '\n')
    return HeaderBlock.Set(OtherHeaders.Length() - 2, OtherHeaders.Data() + 2);
  int rc = 0;
  // An empty value gets no header line, and after the first failure further calls do nothing. The
  // labels after To begin with CR LF and so end the line before them.
  auto add = [&](const char* label, const char* value, std::uint32_t length) {
    if (rc || length == 0) return;
    rc = HeaderBlock.AppendText(label);
    if (!rc) rc = HeaderBlock.Append(value, length);
  };
  add("To: ", SendTo.Data(), SendTo.Length());
  add("\r\nFrom: ", From.Data(), From.Length());
  add("\r\nSubject: ", Subject.Data(), Subject.Length());
  add("\r\nReply-To: ", ReplyTo.Data(), ReplyTo.Length());
  if (MessageDate.Length()) {
    const char* v = MessageDateValue();
    add("\r\nDate: ", v, static_cast<std::uint32_t>(std::strlen(v)));
  }
  if (MessageId.Length()) {
    const char* v = MessageIdValue();
    add("\r\nMessage-Id: ", v, static_cast<std::uint32_t>(std::strlen(v)));
  }
  add("\r\nCc: ", Cc.Data(), Cc.Length());
  add("\r\nDisposition-Notification-To: ", ReadReceiptTo.Data(), ReadReceiptTo.Length());
  add("\r\nReturn-Receipt-To: ", DeliveryNotificationTo.Data(), DeliveryNotificationTo.Length());
  static const char* const kPriority[] = {"", "\r\nPriority: Normal", "\r\nPriority: Urgent",
                                          "\r\nPriority: Non-Urgent"};
  static const char* const kImportance[] = {"", "\r\nImportance: High", "\r\nImportance: Normal",
                                            "\r\nImportance: Low"};
  static const char* const kSensitivity[] = {"", "\r\nSensitivity: Personal", "\r\nSensitivity: Private",
                                             "\r\nSensitivity: Company-Confidential"};
  // The range checks keep the table index valid; 0, the unspecified value, writes no line.
  if (!rc && Priority >= 1 && Priority <= 3) rc = HeaderBlock.AppendText(kPriority[Priority]);
  if (!rc && Importance >= 1 && Importance <= 3) rc = HeaderBlock.AppendText(kImportance[Importance]);
  if (!rc && Sensitivity >= 1 && Sensitivity <= 3) rc = HeaderBlock.AppendText(kSensitivity[Sensitivity]);
  // Ends the last generated line, which none of the labels above does for itself. The empty line
  // that closes the header block is not written here.
  if (!rc) rc = HeaderBlock.AppendText("\r\n");
  if (!rc && OtherHeaders.Length()) {
    rc = TerminateOtherHeaders(OtherHeaders);
    if (!rc) rc = HeaderBlock.Append(OtherHeaders.Data(), OtherHeaders.Length());
  }
  // A Content-Type from the caller takes precedence, so the message never gets a second one from
  // here.
  if (!rc && CharsetMode == 1 && !std::strstr(OtherHeaders.Data(), "Content-Type:"))
    rc = HeaderBlock.AppendText("Content-Type: text/plain; charset=iso-2022-jp\r\n");
  return rc ? SetError(core_error::kOutOfMemory) : 0;
}
