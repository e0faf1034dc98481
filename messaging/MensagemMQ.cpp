/*
 * Turns named values and contract objects into the JSON text of one request body. MontarMensagem
 * checks its lists and then appends each member straight to a string; when a name occurs twice it
 * hands the same arguments to MontarMensagemArvore, which builds a json::Value tree and writes
 * that. EscreverValor serves the direct way and ValueToJson the tree, so the two switches must
 * treat each type alike for both ways to give the same bytes. No state is kept between calls.
 */
#include "messaging/MensagemMQ.h"

#include "messaging/Json.h"
#include "messaging/uTradutorMQ.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

namespace {

// The member of one named value; false when the value adds none.
bool ValueToJson(const Variant& valor, bool datasComoTexto, json::Value& out) {
  switch (valor.Type()) {
    case VarType::Null:
      out = json::String("");
      return true;
    case VarType::String:
      out = json::String(valor.AsString());
      return true;
    case VarType::WideString:
      out = json::WideString(valor.AsWideString());  // every character, not the code page's
      return true;
    case VarType::Int64:
      out = json::Number(static_cast<double>(valor.AsInt64()));
      return true;
    case VarType::Date:
      out = datasComoTexto ? json::String(FormatDateTime(kFormatoDataJSON, valor.AsDateTime()))
                           : json::Number(valor.AsDateTime());
      return true;
    case VarType::Integer:
      out = json::Value(valor.AsInteger());
      return true;
    case VarType::Double:
      out = json::Number(valor.AsDouble());
      return true;
    default: {
      bool flag = false;
      if (!TryTextToBoolean(valor.AsString(), flag)) return false;
      out = json::Value(flag);
      return true;
    }
  }
}

// ValueToJson's member, written; false when the value adds none.
bool EscreverValor(std::string& out, const Variant& valor, bool datasComoTexto) {
  switch (valor.Type()) {
    case VarType::Null:
      out += "\"\"";
      return true;
    case VarType::String:
      json::AppendAnsiString(out, valor.AsString());
      return true;
    case VarType::WideString:
      json::AppendString(out, Utf16ToUtf8(valor.AsWideString()));
      return true;
    case VarType::Int64:
      // Passes through double as in ValueToJson, so both ways print the same number; whole numbers
      // are exact up to 2^53.
      json::AppendNumber(out, static_cast<double>(valor.AsInt64()));
      return true;
    case VarType::Date:
      if (datasComoTexto) {
        json::AppendAnsiString(out, FormatDateTime(kFormatoDataJSON, valor.AsDateTime()));
      } else {
        json::AppendNumber(out, valor.AsDateTime());
      }
      return true;
    case VarType::Integer:
      json::AppendNumber(out, valor.AsInteger());
      return true;
    case VarType::Double:
      json::AppendNumber(out, valor.AsDouble());
      return true;
    default: {
      bool flag = false;
      // Nothing is appended when this returns false, but the caller has already written the name
      // and colon and must take them back.
      if (!TryTextToBoolean(valor.AsString(), flag)) return false;
      out += flag ? "true" : "false";
      return true;
    }
  }
}

void VerificarContagens(const std::vector<std::string>& nomes, const std::vector<Variant>& valores,
                        const std::vector<std::string>& nomesObjetos,
                        const std::vector<const contracts::TROComplexType*>& objetos) {
  // The counts are compared first because the loop below, and later the callers, use an index from
  // one list in the other.
  if (nomes.size() != valores.size() || nomesObjetos.size() != objetos.size()) {
    GerarErro(std::string(kErroQuantidadeParametros));
  }
  for (std::size_t i = 0; i < objetos.size(); ++i) {
    if (objetos[i] == nullptr) throw EInvalidOperation(Format("No object to write as \"%s\"", {nomesObjetos[i]}));
  }
}

// A name given twice makes one member (the later value in the earlier
// place), which only the tree does.
bool NomesRepetidos(const std::vector<std::string>& nomes, const std::vector<std::string>& nomesObjetos) {
  // Treats both lists as one run of n names, so a value and an object sharing a name count as
  // repeated too. With 2 values and 1 object, n is 3 and index 2 is nomesObjetos[0]. Names
  // differing only in case are different names.
  const std::size_t n = nomes.size() + nomesObjetos.size();
  auto nome = [&](std::size_t i) -> const std::string& {
    return i < nomes.size() ? nomes[i] : nomesObjetos[i - nomes.size()];
  };
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (nome(i) == nome(j)) return true;
  return false;
}

}  // namespace

void GerarErro(const std::string& texto) { throw EExternalException(texto); }

// The search is case-sensitive and matches anywhere in the topic: "A.DBClient.Bridge.B" gives
// true, "dbclient.bridge" false.
bool DatasComoTexto(std::string_view topico) { return topico.find("DBClient.Bridge") != std::string_view::npos; }

std::string MontarMensagem(const std::vector<std::string>& nomes, const std::vector<Variant>& valores,
                           const std::vector<std::string>& nomesObjetos,
                           const std::vector<const contracts::TROComplexType*>& objetos, bool datasComoTexto) {
  VerificarContagens(nomes, valores, nomesObjetos, objetos);
  // Decided before any text is built, since the direct way appends and could not change an earlier
  // member.
  if (NomesRepetidos(nomes, nomesObjetos)) return MontarMensagemArvore(nomes, valores, nomesObjetos, objetos, datasComoTexto);
  std::string out;
  out.reserve(512);
  out += '{';
  bool primeiro = true;
  auto membro = [&](const std::string& nome) {
    if (!primeiro) out += ',';
    primeiro = false;
    json::AppendAnsiString(out, nome);
    out += ':';
  };
  for (std::size_t i = 0; i < nomes.size(); ++i) {
    // Both are taken before membro writes the comma and name, so that a value adding nothing can
    // be undone. After {"a":1 (6 bytes) a second name b brings the text to 11 bytes, and the
    // resize returns it to 6. Restoring primeiro matters when the first member is dropped:
    // otherwise the next would start with a comma.
    const std::size_t antes = out.size();
    const bool eraPrimeiro = primeiro;
    membro(nomes[i]);
    if (!EscreverValor(out, valores[i], datasComoTexto)) {
      out.resize(antes);  // no member for it
      primeiro = eraPrimeiro;
    }
  }
  for (std::size_t i = 0; i < objetos.size(); ++i) {
    membro(nomesObjetos[i]);
    EscreverObjetoROJSON(out, nomesObjetos[i], *objetos[i], datasComoTexto);
  }
  out += '}';
  return out;
}

std::string MontarMensagemArvore(const std::vector<std::string>& nomes, const std::vector<Variant>& valores,
                                 const std::vector<std::string>& nomesObjetos,
                                 const std::vector<const contracts::TROComplexType*>& objetos, bool datasComoTexto) {
  // Checked here as well, because this function can be called directly and not just from
  // MontarMensagem.
  VerificarContagens(nomes, valores, nomesObjetos, objetos);
  json::Value corpo = json::NewObject();
  for (std::size_t i = 0; i < nomes.size(); ++i) {
    json::Value membro;
    if (ValueToJson(valores[i], datasComoTexto, membro)) json::Add(corpo, nomes[i], std::move(membro));
  }
  for (std::size_t i = 0; i < objetos.size(); ++i) {
    if (objetos[i] == nullptr) throw EInvalidOperation(Format("No object to write as \"%s\"", {nomesObjetos[i]}));
    ObjetoROParaJSON(nomesObjetos[i], *objetos[i], corpo, datasComoTexto);
  }
  return json::Write(corpo);
}

}  // namespace norvex
