// Certificate files: read, save, export and import, and deleting from a store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "net/certmgr/CertMgr.h"
#include "net/certmgr/CertMgrText.h"

using namespace crypt32;

namespace {

// Values of the low byte of SSLCertStoreType; ImportCertificate refuses all three as a target.
constexpr std::int32_t kPFXFile = 2, kPFXBlob = 3, kPEMKey = 4;

}  // namespace

// Clears the old field texts first, so they are gone even when the file can't be opened; the
// selection itself is left to SelectEncoded. A null path takes the same way out as a failed open,
// code 3. Code 6 means the file can't be used or read, code 10 that it came up short.
int CCertMgr::ReadCertificate(const char* file) {
  ClearFields();
  const int fd = file ? ::open(file, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return FailPlain(3, "Can't open certificate file.");
  struct stat st{};
  DynStr bytes;
  int rc = 0;
  // Pipes, devices and directories are refused because their reported size says nothing about how
  // much can be read. The upper bound keeps the size within what the 32-bit length can hold.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0x7FFFFFFF) {
    rc = FailPlain(6, "Can't read from certificate file.");
  } else if (bytes.Set(std::uint32_t(st.st_size))) {
    rc = core_error::kOutOfMemory;
  } else {
    ssize_t got = 0;
    // A signal that arrives before any byte is read makes the call fail with EINTR, which is no
    // error of the file, so it is tried again.
    do {
      got = ::read(fd, bytes.Data(), bytes.Length());
    } while (got < 0 && errno == EINTR);
    if (got < 0)
      rc = FailPlain(6, "Can't read from certificate file.");
    else if (std::uint32_t(got) < bytes.Length())
      rc = FailPlain(10, "Can't read from certificate file.");
  }
  ::close(fd);
  // The descriptor is already closed here on every path that opened it. The bytes go on just as
  // they were read, so SelectEncoded has to cope with whatever form the file holds.
  return rc ? rc : SelectEncoded(bytes.Data(), bytes.Length());
}

// The old file stays whole until the new one is complete: the bytes go to a
// temporary file beside it, which then takes its name.
int CCertMgr::WriteFileReplacing(const char* file, const void* bytes, std::uint32_t count) {
  if (!file || !*file) return FailPlain(4, "Can't open certificate file.");
  // mkostemp needs the six X characters at the end and replaces them in place, so tmp then holds
  // the real name. Keeping the file in the same directory keeps it on the same file system, which
  // rename requires.
  std::string tmp = std::string(file) + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return FailPlain(4, "Can't open certificate file.");
  const char* p = static_cast<const char*>(bytes);
  std::uint32_t left = count;
  bool ok = true;
  // One write may take just part of the data. With 10000 bytes to go and 4096 taken, p moves on by
  // 4096 and 5904 are left for the next turn. A return of 0 counts as failure, since the loop
  // would otherwise make no progress.
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= std::uint32_t(n);
    }
  }
  // The system call stands before "&& ok" here and in the next line, so that both still run after
  // a failed write and the descriptor is closed. The rename is the other way round: it must not
  // happen unless everything before it worked.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), file) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return FailPlain(7, "Can't write to certificate file.");
  }
  return 0;
}

int CCertMgr::SaveCertificate(const char* file) {
  const char* text = nullptr;
  std::uint32_t length = 0;
  // EncodedPEM succeeds with a length of 0 when nothing is selected, so that case is caught here,
  // before an existing file could be replaced by an empty one.
  if (int rc = EncodedPEM(&text, &length)) return rc;
  if (length == 0) return FailPlain(144, "No certificate selected.  Please select a certificate first.");
  return WriteFileReplacing(file, text, length);
}

// Copies the selected certificate into a memory store of its own and exports that store, so the
// PFX holds this one certificate and not its neighbours. The private key comes along through the
// certificate's key property. A null password is treated as an empty one.
int CCertMgr::ExportCertificate(const char* file, const char* password) {
  PCCERT_CONTEXT sel = Selected();
  if (!sel) return FailPlain(144, "No certificate selected.  Please select a certificate first.");
  HCERTSTORE memory = CertOpenStore(StoreProvider(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
  int rc = 0;
  DynStrW pass;
  CAPIBlob pfx;
  // Shares one error path between a store that did not open and a certificate that was not added;
  // memory may therefore be null further down.
  if (!memory || !CertAddCertificateContextToStore(memory, sel, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    rc = Fail(282, "Can't add certificate to store");
  } else if (pass.SetText(password ? password : "")) {
    rc = core_error::kOutOfMemory;
  } else {
    // Sized by asking the export first: it holds the key and may exceed any fixed size.
    CRYPT_DATA_BLOB size;
    if (!PFXExportCertStore(memory, &size, pass.WideText(), EXPORT_PRIVATE_KEYS))
      rc = Fail(288, "Can't export certificate");
    else if (pfx.Allocate(size.cbData))
      rc = core_error::kOutOfMemory;
    else if (!PFXExportCertStore(memory, &pfx.Blob, pass.WideText(), EXPORT_PRIVATE_KEYS))
      rc = Fail(288, "Can't export certificate");
    else
      rc = WriteFileReplacing(file, pfx.Data(), pfx.Blob.cbData);
  }
  // The password, its wide form and the PFX bytes with the key are overwritten on success and
  // failure alike, before their buffers are given up.
  std::memset(pass.Data(), 0, pass.Length());
  std::memset(pass.Wide.Data(), 0, pass.Wide.Length());
  std::memset(pfx.Data(), 0, pfx.Length());
  if (memory) CertCloseStore(memory, 0);
  return rc;
}

// Copies one certificate from a PFX file into the configured store, together with its private key
// if it has one. The steps depend on their order: open the target, load the PFX, select the
// certificate, move the key to a lasting container, add the certificate, point it at that
// container, and last dispose of the loaded store.
int CCertMgr::ImportCertificate(const char* file, const char* password, const char* subject) {
  const std::int32_t type = SSLCertStoreType & 0xFF;
  // A PEM key's store is the current store, which loading the PFX file replaces.
  if (type == kPFXFile || type == kPFXBlob || type == kPEMKey)
    return FailPlain(282, "Cannot import certificates into a PFX store.");
  void* target = OpenCertStore(SSLCertStore.Data(), SSLCertStore.Length(), type, SSLCertStorePassword.Data(), false);
  if (!target) return Fail(271, "Can't open certificate store");
  int rc = 0;
  PCCERT_CONTEXT added = nullptr;
  void* loaded = LoadPFXFile(file ? file : "", password ? password : "");
  if (!loaded) {
    rc = Fail(271, "Can't open PFX store");
  } else {
    // Searched while still current, so that the search leaves it open for its disposal.
    rc = FindCertBySubject(loaded, subject && *subject ? subject : "*");
    SetCurrentStore(nullptr, false);
    PCCERT_CONTEXT sel = Selected();
    if (rc == 0 && !sel) rc = Fail(272, "The certificate could not be found");
    // The key lives in a container of the loaded store, which goes below: it is
    // written to a container of its own that the added certificate names.
    std::string container;
    // A certificate without a key skips this block with container still empty, and that is no
    // error. Inside the block an empty container means that a step failed, which the check at its
    // end turns into code 282.
    if (rc == 0 && PrivateKeyAvailable()) {
      HCRYPTPROV prov = 0;
      DWORD spec = 0;
      BOOL callerFree = FALSE;
      HCRYPTKEY key = 0;
      std::vector<BYTE> blob;
      DWORD size = 0;
      // Asks for the export size first; blob then gets exactly that many bytes for the plain key.
      if (CryptAcquireCertificatePrivateKey(sel, 0, nullptr, &prov, &spec, &callerFree) &&
          crypt32::CryptGetUserKey(prov, spec, &key) && crypt32::CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size)) {
        blob.resize(size);
        CryptProv made;
        HCRYPTKEY imported = 0;
        // Passing false makes an empty container, because the key to go in it already exists and
        // comes from the blob. It is imported as exportable so that a later ExportCertificate can
        // still read it.
        if (crypt32::CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size) &&
            NewContainer(made, "kiwkey_import_", container, false) == 0 &&
            crypt32::CryptImportKey(made.Prov, blob.data(), size, 0, CRYPT_EXPORTABLE, &imported)) {
          made.Key = imported;
        } else {
          container.clear();
        }
        std::memset(blob.data(), 0, blob.size());
      }
      if (key) crypt32::CryptDestroyKey(key);
      if (prov && callerFree) crypt32::CryptReleaseContext(prov, 0);
      if (container.empty()) rc = Fail(282, "Can't add certificate to store");
    }
    if (rc == 0 && !CertAddCertificateContextToStore(target, sel, CERT_STORE_ADD_REPLACE_EXISTING, &added))
      rc = Fail(282, "Can't add certificate to store");
    // Both contexts get the new container name: the one added to the target, and the selected one,
    // which came from the loaded store and would otherwise still name a container that goes with
    // it.
    if (rc == 0 && !container.empty() &&
        (!SetKeyProvInfo(added, container.c_str(), AT_KEYEXCHANGE) ||
         !SetKeyProvInfo(sel, container.c_str(), AT_KEYEXCHANGE)))
      rc = Fail(282, "Can't add certificate to store");
  }
  if (added) CertFreeCertificateContext(added);
  if (loaded) DisposeStore(loaded);
  // If the target is the current store, it belongs to the object and must stay open.
  if (target != CurrentStore) CertCloseStore(target, 0);
  return rc;
}

// Selects by the configured subject first, so what gets deleted is the certificate the settings
// name.
int CCertMgr::DeleteCertificate() {
  if (int rc = SelectCertBySubject(false)) return rc;
  PCCERT_CONTEXT sel = Selected();
  if (!sel) return FailPlain(272, "Please select a certificate first");
  // The library frees the context on either outcome: the selection is gone.
  const BOOL ok = CertDeleteCertificateFromStore(sel);
  // Set directly and not through Select, which would free the context a second time.
  ClientCert = nullptr;
  SSLCertSubject.Set(0);
  return ok ? 0 : Fail(287, "Can't delete certificate");
}
