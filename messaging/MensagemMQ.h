#pragma once

// The body of a remote request: named parameter values and contract objects
// turned into one JSON object, and the rules the send helpers share.
#include <string>
#include <string_view>
#include <vector>

#include "contracts/runtime/Runtime.h"

namespace norvex {

inline constexpr std::string_view kErroQuantidadeParametros =
    "Quantidade de parametros e valores divergem para serem convertidos em mensagem para o ACTIVEMQ";

// Raises EExternalException with the text.
[[noreturn]] void GerarErro(const std::string& texto);

// Dates travel as text exactly to the topics of the database bridge.
bool DatasComoTexto(std::string_view topico);

// The JSON body: one member per name, in order, with the matching value
// (Null -> "", text -> string, Int64, Integer and Double -> number, a
// date-time -> "yyyy-mm-dd hh:nn:ss" when `datasComoTexto`, else a number;
// any other type -> its text read as a Boolean, or no member when it reads
// as none, so an unassigned value adds nothing), then one member per object
// under its name, in its JSON form. `nomes`/`valores` or
// `nomesObjetos`/`objetos` of different counts raise EExternalException
// (kErroQuantidadeParametros); a missing object raises EInvalidOperation.
// Nothing is built in either case. The text is written straight from the
// values and objects; a name given twice makes one member, the later value
// in the earlier place.
std::string MontarMensagem(const std::vector<std::string>& nomes, const std::vector<Variant>& valores,
                           const std::vector<std::string>& nomesObjetos,
                           const std::vector<const contracts::TROComplexType*>& objetos, bool datasComoTexto);
// The same body built as a JSON tree first, then written: what the direct
// text must equal byte for byte.
std::string MontarMensagemArvore(const std::vector<std::string>& nomes, const std::vector<Variant>& valores,
                                 const std::vector<std::string>& nomesObjetos,
                                 const std::vector<const contracts::TROComplexType*>& objetos, bool datasComoTexto);

}  // namespace norvex
