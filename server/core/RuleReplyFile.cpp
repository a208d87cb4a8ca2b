/*
 * Keeps one compiled reply template per rule reply and keeps it current. Current prefers a held
 * text of the file's name, compiled once per held text. Otherwise it stats the file in the folder
 * and recompiles only when the stored look no longer vouches for it. Both caches are replaced
 * whole through atomic shared pointers, so concurrent requests take no lock.
 */
#include "RuleReplyFile.h"

#include "HeldFiles.h"
#include "ResponseFiles.h"

namespace fs = std::filesystem;

TRuleReplyFile::TRuleReplyFile(fs::path folder, std::string name, const THeldFiles* held)
    : fFolder(std::move(folder)), fName(std::move(name)), fHeld(held) {
  // With a held text the folder is not checked at all, and fLast stays null until Current first
  // falls back to the folder.
  if (fHeld)
    if (auto text = fHeld->Find(fName)) {
      FromHeld(std::move(text));
      return;
    }
  const auto now = std::chrono::system_clock::now();
  struct stat status;
  const fs::path path = fFolder / fName;
  // A missing file throws here; the rules reader tells that error at the reply's file attribute.
  if (::stat(path.c_str(), &status) != 0)
    throw EProtocolError("the reply file \"" + fName + "\" is not in " + fFolder.string() +
                         "; create it there or correct the name");
  fLast.store(std::make_shared<const TRead>(TRead{TWatchedFile::Of(status, now), Read()}));
}

std::shared_ptr<const TReplyTemplate> TRuleReplyFile::Read() const {
  const fs::path path = fFolder / fName;
  std::string text = LoadFromFileUTF8(fFolder, fName);
  // The template is named by the whole path; FromHeld names its template by the bare file name.
  auto compiled = std::make_shared<const TReplyTemplate>(std::move(text), path.string());
  return compiled;
}

std::shared_ptr<const TReplyTemplate> TRuleReplyFile::FromHeld(
    std::shared_ptr<const std::string> text) const {
  // Held texts are compared by pointer, not by content, so an equal text held again as a new
  // string compiles anew.
  if (std::shared_ptr<const THeldRead> last = fHeldLast.load(); last && last->Text == text)
    return last->Template;
  auto read = std::make_shared<const THeldRead>(
      THeldRead{text, std::make_shared<const TReplyTemplate>(*text, fName)});
  fHeldLast.store(read);
  return read->Template;
}

std::shared_ptr<const TReplyTemplate> TRuleReplyFile::Current() const {
  if (fHeld)
    if (auto text = fHeld->Find(fName)) return FromHeld(std::move(text));
  const auto now = std::chrono::system_clock::now();
  struct stat status;
  const fs::path path = fFolder / fName;
  if (::stat(path.c_str(), &status) != 0)
    throw EProtocolError("The reply file \"" + path.string() + "\" is gone");
  if (std::shared_ptr<const TRead> last = fLast.load(); last && last->Seen.Vouches(status))
    return last->Template;
  // Requests that find the same change may each read it; the last read stays, and a
  // read that failed leaves nothing that vouches for the file as it is.
  auto read = std::make_shared<const TRead>(TRead{TWatchedFile::Of(status, now), Read()});
  fLast.store(read);
  return read->Template;
}
