#include "editions/serial/common/uIdentificarCracha.h"

#include "foundations/ConstantesQuadrel.h"
#include "platform/Text.h"

namespace norvex::cracha {

std::string IdentificarCracha(std::string_view Dados) {
  std::string id = norvex::IdentificarCracha(Dados);
  // Only the text form hands the bytes back unchanged: the binary forms
  // give 14 digits of bytes that held a zero byte or were 9 long.
  if (id == Dados) return Trim(id);
  return id;
}

}  // namespace norvex::cracha
