#include "platform/sspi/sspi.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <string>

#include "tests/support/CertMaker.h"

namespace {

using namespace sspi;

TEST(FrameRecord, HeadersAndLengths) {
  struct Case {
    std::string bytes;
    int result;
    std::uint32_t size;
  };
  const std::string max = std::string("\x17\x03\x03\x48\x00", 5) + std::string(18432, 'x');
  const Case cases[] = {
      {"", 0, 0},
      {"\x17", 0, 0},
      {"\x18", -1, 0},                                  // no such record type
      {"2", -1, 0},                                     // "220 hello": refused at its first byte
      {std::string("\x16\x02", 2), -1, 0},              // not version 3.x
      {std::string("\x16\x03\x01\x00", 4), 0, 0},
      {std::string("\x16\x03\x01\x00\x02\x01", 6), 0, 7},  // the length it will have
      {std::string("\x16\x03\x01\x00\x02\x01\x02", 7), 1, 7},
      {std::string("\x15\x03\x03\x00\x02\x01\x02\x17", 8), 1, 7},  // the next record's first byte stays
      {max, 1, 18437},
      {std::string("\x17\x03\x03\x48\x01", 5), -1, 0},  // 18433 bytes: refused before any body
  };
  for (const Case& c : cases) {
    std::uint32_t size = 99;
    EXPECT_EQ(FrameRecord(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                          static_cast<std::uint32_t>(c.bytes.size()), &size),
              c.result)
        << c.bytes.size();
    EXPECT_EQ(size, c.size);
  }
}

// The provider against an OpenSSL server in the same process, bytes handed over
// by hand so every split can be chosen.
struct Provider : ::testing::Test {
  ULONG protocols = SP_PROT_TLS1_2_CLIENT;
  SecurityFunctionTableA* t = GetSecurityProcAddress(LoadSecurityModule("secur32.dll"), "InitSecurityInterfaceA")();
  CredHandle cred;
  CtxtHandle ctx;
  SSL_CTX* serverCtx = nullptr;
  SSL* server = nullptr;
  BIO *toServer = nullptr, *fromServer = nullptr;

  void SetUp() override {
    static tmtest::CertMaker maker;  // its folder, keys included, goes when the program ends
    SCHANNEL_CRED c{};
    c.dwVersion = SCHANNEL_CRED_VERSION;
    c.grbitEnabledProtocols = protocols;
    ASSERT_EQ(t->AcquireCredentialsHandleA(nullptr, kChannelPackage, SECPKG_CRED_OUTBOUND, nullptr, &c, nullptr,
                                           nullptr, &cred, nullptr),
              SEC_E_OK);
    serverCtx = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_file(serverCtx, maker.Leaf().cert.c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(serverCtx, maker.Leaf().key.c_str(), SSL_FILETYPE_PEM), 1);
    server = SSL_new(serverCtx);
    toServer = BIO_new(BIO_s_mem());
    fromServer = BIO_new(BIO_s_mem());
    SSL_set_bio(server, toServer, fromServer);
    SSL_set_accept_state(server);
  }
  void TearDown() override {
    t->DeleteSecurityContext(&ctx);
    t->FreeCredentialsHandle(&cred);
    SSL_free(server);
    SSL_CTX_free(serverCtx);
  }
  std::string FromServer() {
    SSL_do_handshake(server);
    std::string out;
    char buffer[4096];
    int n;
    while ((n = BIO_read(fromServer, buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
    return out;
  }
  void ToServer(const SecBuffer& token) {
    BIO_write(toServer, token.pvBuffer, static_cast<int>(token.cbBuffer));
    t->FreeContextBuffer(token.pvBuffer);
  }
  // The first step: the client's hello goes to the server.
  SECURITY_STATUS FirstStep() {
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out{0, 1, &token};
    ULONG attributes;
    const SECURITY_STATUS s = t->InitializeSecurityContextA(&cred, nullptr, "127.0.0.1", 0xC11C, 0, 0x10, nullptr, 0,
                                                            &ctx, &out, &attributes, nullptr);
    if (token.pvBuffer) ToServer(token);
    return s;
  }
  // One step over `input`: the status, with the unused tail's length in *extra.
  SECURITY_STATUS Step(std::string& input, std::uint32_t* extra) {
    SecBuffer in[2] = {{static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{0, 2, in};
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out{0, 1, &token};
    ULONG attributes;
    const SECURITY_STATUS s =
        t->InitializeSecurityContextA(&cred, &ctx, nullptr, 0xC11C, 0, 0x10, &inDesc, 0, &ctx, &out, &attributes, nullptr);
    *extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
    if (token.pvBuffer) ToServer(token);
    return s;
  }
};

TEST_F(Provider, AServerFlightByteByByteThenRecordsTwoAtATime) {
  ASSERT_EQ(FirstStep(), SEC_I_CONTINUE_NEEDED);
  const std::string flight = FromServer();
  ASSERT_GT(flight.size(), 100u);
  // Fed one byte more each time: incomplete (nothing taken) until whole records
  // are there; what a step leaves comes back as extra.
  std::string input;
  SECURITY_STATUS s = SEC_E_INCOMPLETE_MESSAGE;
  std::size_t incomplete = 0;
  for (std::size_t i = 0; i < flight.size(); ++i) {
    input.push_back(flight[i]);
    std::uint32_t extra = 0;
    s = Step(input, &extra);
    if (s == SEC_E_INCOMPLETE_MESSAGE) {
      ++incomplete;
      continue;
    }
    ASSERT_EQ(s, SEC_I_CONTINUE_NEEDED);
    ASSERT_LE(extra, input.size());
    input.erase(0, input.size() - extra);
  }
  EXPECT_GT(incomplete, flight.size() - 10);  // a step only at each record's last byte
  std::string answer = FromServer();  // the server's last flight
  std::uint32_t extra = 0;
  ASSERT_EQ(Step(answer, &extra), SEC_E_OK);
  EXPECT_EQ(extra, 0u);
  FromServer();

  // Two records in one buffer: one per call, the second as extra.
  SSL_write(server, "first", 5);
  SSL_write(server, "second!", 7);
  std::string records = FromServer();
  SecBuffer b[4] = {{static_cast<ULONG>(records.size()), SECBUFFER_DATA, records.data()}, {}, {}, {}};
  SecBufferDesc message{0, 4, b};
  ASSERT_EQ(t->DecryptMessage(&ctx, &message, 0, nullptr), SEC_E_OK);
  EXPECT_EQ(std::string(static_cast<char*>(b[1].pvBuffer), b[1].cbBuffer), "first");
  ASSERT_EQ(b[3].BufferType, SECBUFFER_EXTRA);
  std::string rest(static_cast<char*>(b[3].pvBuffer), b[3].cbBuffer);
  SecBuffer c[4] = {{static_cast<ULONG>(rest.size() - 1), SECBUFFER_DATA, rest.data()}, {}, {}, {}};
  SecBufferDesc partial{0, 4, c};
  EXPECT_EQ(t->DecryptMessage(&ctx, &partial, 0, nullptr), SEC_E_INCOMPLETE_MESSAGE);
  c[0] = {static_cast<ULONG>(rest.size()), SECBUFFER_DATA, rest.data()};
  ASSERT_EQ(t->DecryptMessage(&ctx, &partial, 0, nullptr), SEC_E_OK);
  EXPECT_EQ(std::string(static_cast<char*>(c[1].pvBuffer), c[1].cbBuffer), "second!");
  EXPECT_EQ(c[3].BufferType, SECBUFFER_EMPTY);
  // A header that announces too long a record fails before its body is there.
  std::string tooLong("\x17\x03\x03\x48\x01", 5);
  SecBuffer d[4] = {{5, SECBUFFER_DATA, tooLong.data()}, {}, {}, {}};
  SecBufferDesc bad{0, 4, d};
  EXPECT_EQ(t->DecryptMessage(&ctx, &bad, 0, nullptr), SEC_E_ILLEGAL_MESSAGE);
}

struct Provider13 : Provider {
  Provider13() { protocols = SP_PROT_TLS1_3_CLIENT; }
  // The handshake, each side's flight handed over whole.
  void Handshake() {
    ASSERT_EQ(FirstStep(), SEC_I_CONTINUE_NEEDED);
    std::string input = FromServer();
    for (int i = 0; i < 10; ++i) {
      std::uint32_t extra = 0;
      const SECURITY_STATUS s = Step(input, &extra);
      input.erase(0, input.size() - extra);
      if (s == SEC_E_OK) break;
      ASSERT_EQ(s, SEC_I_CONTINUE_NEEDED);
      input += FromServer();
    }
    tickets = FromServer();  // read with the first records that come
  }
  std::string tickets;
  // Every record in `records` through DecryptMessage; the application data.
  std::string Decrypt(std::string records) {
    std::string plain;
    while (!records.empty()) {
      SecBuffer b[4] = {{static_cast<ULONG>(records.size()), SECBUFFER_DATA, records.data()}, {}, {}, {}};
      SecBufferDesc message{0, 4, b};
      const SECURITY_STATUS s = t->DecryptMessage(&ctx, &message, 0, nullptr);
      EXPECT_TRUE(s == SEC_E_OK || s == SEC_I_RENEGOTIATE) << std::hex << s;
      if (s < 0) break;
      if (b[1].BufferType == SECBUFFER_DATA) plain.append(static_cast<char*>(b[1].pvBuffer), b[1].cbBuffer);
      records = b[3].BufferType == SECBUFFER_EXTRA ? records.substr(records.size() - b[3].cbBuffer) : "";
    }
    return plain;
  }
  // `plain` encrypted in place, as a caller lays a record out; the bytes to send.
  std::string Encrypt(const std::string& plain) {
    SecPkgContext_StreamSizes sizes{};
    EXPECT_EQ(t->QueryContextAttributesA(&ctx, SECPKG_ATTR_STREAM_SIZES, &sizes), SEC_E_OK);
    std::string record(sizes.cbHeader + plain.size() + sizes.cbTrailer, '\0');
    record.replace(sizes.cbHeader, plain.size(), plain);
    SecBuffer b[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                      {static_cast<ULONG>(plain.size()), SECBUFFER_DATA, record.data() + sizes.cbHeader},
                      {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + plain.size()},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, b};
    EXPECT_EQ(t->EncryptMessage(&ctx, 0, &message, 0), SEC_E_OK);
    record.resize(b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
    return record;
  }
  std::string ServerReads(const std::string& records) {
    BIO_write(toServer, records.data(), static_cast<int>(records.size()));
    std::string got;
    char buffer[4096];
    int n;
    while ((n = SSL_read(server, buffer, sizeof buffer)) > 0) got.append(buffer, std::size_t(n));
    return got;
  }
};

// Records are written straight over the caller's plaintext. A key update the server
// asked for is answered before the next record, and that answer must not overwrite
// plaintext OpenSSL has not read yet.
TEST_F(Provider13, RecordsAfterAKeyUpdateCarryTheCallersBytes) {
  Handshake();
  std::string plain(16384, '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(ServerReads(Encrypt(plain)), plain);
  ASSERT_EQ(SSL_key_update(server, SSL_KEY_UPDATE_REQUESTED), 1);
  ASSERT_EQ(SSL_write(server, "ping", 4), 4);
  ASSERT_EQ(Decrypt(tickets + FromServer()), "ping");
  for (int i = 0; i < 3; ++i) {
    plain[0] = static_cast<char>('0' + i);
    EXPECT_EQ(ServerReads(Encrypt(plain)), plain) << i;
  }
  EXPECT_EQ(ServerReads(Encrypt("x")), "x");
}

// The plaintext goes where the caller made room for it (at least a record's largest
// plaintext, or the record's length less its header when that is smaller), else over
// the record; nothing is written past it, and the next record comes back as extra.
TEST_F(Provider13, PlaintextGoesToTheRoomGivenOrOverTheRecord) {
  Handshake();
  ASSERT_EQ(Decrypt(tickets), "");
  const std::string full(16384, 'f'), small = "small";
  struct Case {
    const std::string* plain;
    std::size_t room;  // 0: none given
    bool there;        // the plaintext lands in the room
  };
  // The small record's body: 5 bytes, its type and a 16-byte tag.
  const Case cases[] = {{&full, 0, false},  {&full, 16384, true}, {&full, 16383, false},
                        {&small, 22, true}, {&small, 21, false},  {&small, 100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plain->size()) + " bytes, room " + std::to_string(c.room));
    ASSERT_EQ(SSL_write(server, c.plain->data(), static_cast<int>(c.plain->size())), static_cast<int>(c.plain->size()));
    ASSERT_EQ(SSL_write(server, "next", 4), 4);
    std::string records = FromServer();
    std::string room(c.room + 8, '#');
    SecBuffer b[4] = {{static_cast<ULONG>(records.size()), SECBUFFER_DATA, records.data()},
                      {static_cast<ULONG>(c.room), SECBUFFER_EMPTY, c.room ? room.data() : nullptr},
                      {},
                      {}};
    SecBufferDesc message{0, 4, b};
    ASSERT_EQ(t->DecryptMessage(&ctx, &message, 0, nullptr), SEC_E_OK);
    ASSERT_EQ(b[1].BufferType, SECBUFFER_DATA);
    EXPECT_EQ(b[1].pvBuffer, c.there ? static_cast<void*>(room.data()) : static_cast<void*>(records.data() + 5));
    EXPECT_EQ(std::string(static_cast<char*>(b[1].pvBuffer), b[1].cbBuffer), *c.plain);
    EXPECT_EQ(room.substr(c.there ? c.plain->size() : 0), std::string(room.size() - (c.there ? c.plain->size() : 0), '#'));
    ASSERT_EQ(b[3].BufferType, SECBUFFER_EXTRA);
    EXPECT_EQ(Decrypt(records.substr(records.size() - b[3].cbBuffer)), "next");
  }
}

}  // namespace
