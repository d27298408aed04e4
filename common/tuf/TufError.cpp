/*
 * Builds the refusal's message; the base is initialised first, so the subject is read before it is
 * moved.
 */
#include "common/tuf/TufError.h"

namespace tuf {

ETufError::ETufError(std::string subject, TufCheck check, const std::string& detail)
    : Exception("Обновление не прошло проверку подписи: " +
                (subject.empty() ? detail : subject + ": " + detail)),
      FSubject(std::move(subject)),
      FCheck(check) {}

}  // namespace tuf
