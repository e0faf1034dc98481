#include "messaging/MensagemMQ.h"

#include "messaging/Json.h"
#include "messaging/uTradutorMQ.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"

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

}  // namespace

void GerarErro(const std::string& texto) { throw EExternalException(texto); }

bool DatasComoTexto(std::string_view topico) { return topico.find("DBClient.Bridge") != std::string_view::npos; }

std::string MontarMensagem(const std::vector<std::string>& nomes, const std::vector<Variant>& valores,
                           const std::vector<std::string>& nomesObjetos,
                           const std::vector<const contracts::TROComplexType*>& objetos, bool datasComoTexto) {
  if (nomes.size() != valores.size() || nomesObjetos.size() != objetos.size()) {
    GerarErro(std::string(kErroQuantidadeParametros));
  }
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
