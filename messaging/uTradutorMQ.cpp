/*
 * Converts contract objects to JSON and back by walking each class's field table, switching on the
 * field's or item's kind. Writing has two parallel paths that must give the same result:
 * ObjetoROParaJSON and ListaROParaJSON build a tree, while EscreverObjetoROJSON and its helpers
 * append text straight to a string. On both, records and lists call each other recursively, so
 * nesting follows the object. Reading starts at JSONParaObjetoRO, which creates an object and
 * passes each field to ReadField, or starts at JSONParaListaRO, which passes each element to
 * FillElement; both helpers call back for nested data. A new field or item kind therefore needs a
 * case in the tree, text and reading switches alike.
 */
#include "messaging/uTradutorMQ.h"

#include <cmath>
#include <exception>
#include <limits>

#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using contracts::ClassInfo;
using contracts::FieldInfo;
using contracts::FieldKind;
using contracts::ItemKind;
using contracts::TROArray;
using contracts::TROComplexType;

namespace {

// The published fields of the object's class, in declaration order, the
// ancestors' first.
const std::vector<const FieldInfo*>& ListaPropriedades(const TROComplexType& objeto) {
  return objeto.GetClass().Fields();
}

// Matches anywhere in the name and in any letter case, so "DataEmissao" and "dtUltimaData" both
// match, while "Vencimento" does not and keeps its numeric form.
bool NameHoldsData(std::string_view name) {
  // Field names are ASCII identifiers.
  return UpperCase(name).find("DATA") != std::string::npos;
}

// Lets one recursive writer serve both containers: ObjetoROParaJSON does not need to know whether
// its result becomes a list element or a named member. In a list `nome` is dropped.
void AddToParent(json::Value& pai, std::string_view nome, json::Value value) {
  if (pai.is_array()) {
    json::Append(pai, std::move(value));
  } else if (pai.is_object() || pai.is_null()) {
    json::Add(pai, nome, std::move(value));
  } else {
    json::ThrowInvalidCast();
  }
}

[[noreturn]] void RaiseMissingObject(std::string_view nome) {
  throw EInvalidOperation(Format("No object to write as \"%s\"", {nome}));
}

// A Variant's text: a wide one keeps every character.
json::Value VariantToJson(const Variant& value) {
  if (value.Type() == VarType::WideString) return json::WideString(value.AsWideString());
  return json::String(value.AsString());
}

// Handles the fields held directly in the object; ObjetoROParaJSON takes nested ones itself.
// EscreverCampo repeats these cases as text, so a change to one form has to be made in both.
json::Value FieldToJson(const FieldInfo& field, const TROComplexType& objeto, bool datasComoTexto) {
  switch (field.kind) {
    case FieldKind::Integer:
      return json::Value(field.GetInteger(objeto));
    case FieldKind::Int64:
      // The value passes through a double, which is exact up to 2^53; beyond that the nearest
      // double is sent, so 9007199254740993 goes out as 9007199254740992.
      return json::Number(static_cast<double>(field.GetInt64(objeto)));
    case FieldKind::Double:
    case FieldKind::DateTime: {
      const double value = field.GetDouble(objeto);
      // Double and DateTime share this case, so the name alone decides: a plain Double whose name
      // contains "DATA" also becomes text, and a DateTime without it stays a number even when
      // datasComoTexto is set.
      if (datasComoTexto && NameHoldsData(field.name)) return json::String(FormatDateTime(kFormatoDataJSON, value));
      return json::Number(value);
    }
    case FieldKind::Boolean:
      return json::String(field.GetBoolean(objeto) ? "True" : "False");
    case FieldKind::Enumeration:
      return json::String(IntToStr(field.GetOrdinal(objeto)));
    case FieldKind::Text:
      return json::String(field.GetText(objeto));
    case FieldKind::WideText:
      // Wide texts skip the code page: every character reaches the JSON.
      return json::WideString(field.GetWideText(objeto));
    case FieldKind::Variant:
      return VariantToJson(field.GetVariant(objeto));
    // Listed so that the switch names each kind; the callers divert fields for which IsNested
    // holds before reaching this point.
    case FieldKind::Record:
    case FieldKind::List:
      break;
  }
  return json::Value();
}

// A JSON scalar as the Variant the list conversions start from; null,
// objects and lists have none.
Variant ScalarAsVariant(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::boolean:
      return Variant(value.get<bool>());
    case json::Value::value_t::number_integer:
      return Variant(value.get<int64_t>());
    case json::Value::value_t::number_unsigned:
      // Beyond the signed range only as a double, as every JSON number is.
      if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Variant(value.get<double>());
      // The check above makes this cast exact: 9223372036854775807 stays an integer, while
      // 9223372036854775808 has already left as a double.
      return Variant(static_cast<int64_t>(value.get<uint64_t>()));
    case json::Value::value_t::number_float:
      return Variant(value.get<double>());
    case json::Value::value_t::string:
      return Variant(json::AsString(value));
    default:
      json::ThrowInvalidCast();
  }
}

// An enumeration (Boolean included) from its text: an integer text is the
// ordinal, a Boolean text gives 1 or 0, anything else 0.
uint8_t OrdinalFromText(const FieldInfo& field, const std::string& text) {
  int32_t ordinal = 0;
  if (!TryStrToInt(text, ordinal)) {
    bool value = false;
    return TryTextToBoolean(text, value) && value ? 1 : 0;
  }
  // An ordinal the enumeration does not have would be stored as garbage.
  const int32_t count = field.enumInfo != nullptr ? static_cast<int32_t>(field.enumInfo->values.size()) : 256;
  // The range is checked before the cast to a byte, which would otherwise wrap: 256 would turn
  // into 0. With three values in enumInfo, "2" is accepted and "3" or "-1" raises. Without
  // enumInfo the limit of 256 is exactly what a byte can hold.
  if (ordinal < 0 || ordinal >= count) {
    throw EConvertError(Format("%s is not a valid value of %s", {QuotedText(text), field.typeName}));
  }
  return static_cast<uint8_t>(ordinal);
}

// `json` is the whole enclosing object, not the field's own value; each case looks up its member
// by field.name. Errors pass through to the caller, so a bad member abandons the record being
// read.
void ReadField(const FieldInfo& field, const json::Value& json, TROComplexType& objeto) {
  switch (field.kind) {
    case FieldKind::Integer:
      field.SetInteger(objeto, json::ReadInteger(json, field.name));
      return;
    case FieldKind::Int64:
      field.SetInt64(objeto, json::ReadInt64(json, field.name));
      return;
    case FieldKind::Double:
    case FieldKind::DateTime:
      // Dates are read as numbers too. The text form that datasComoTexto produces is not parsed
      // here, so it does not make the round trip.
      field.SetDouble(objeto, json::ReadNumber(json, field.name));
      return;
    case FieldKind::Boolean:
    case FieldKind::Enumeration:
      // Booleans take the enumeration path: the "True" written by FieldToJson is no integer, so
      // OrdinalFromText reads it as a Boolean and stores 1.
      field.SetOrdinal(objeto, OrdinalFromText(field, json::ReadString(json, field.name)));
      return;
    case FieldKind::Text:
      field.SetText(objeto, json::ReadString(json, field.name));
      return;
    case FieldKind::WideText:
      field.SetWideText(objeto, json::ReadWideString(json, field.name));
      return;
    case FieldKind::Variant:
      field.SetVariant(objeto, Variant(json::ReadString(json, field.name)));
      return;
    case FieldKind::List: {
      const json::Value* member = json::Member(json, field.name);
      if (member == nullptr) return;  // the nested list stays as it is
      if (!member->is_array()) json::ThrowInvalidCast();
      // An empty JSON list leaves the nested list alone. JSONParaListaRO would resize it to 0
      // instead, so this return makes a difference when the list already has elements.
      if (member->empty()) return;
      auto& nested = field.GetNested(objeto);
      // The static_cast below has no check of its own, so the class must be confirmed as a list
      // first.
      if (!nested.GetClass().IsList()) contracts::RaiseInvalidCast();
      // Called directly rather than through JSONParaObjetoRO, so a bad element here raises and
      // fails the enclosing record instead of shortening the list quietly.
      JSONParaListaRO(*member, static_cast<TROArray&>(nested));
      return;
    }
    case FieldKind::Record: {
      const json::Value* member = json::Member(json, field.name);
      if (member == nullptr) return;  // the nested record stays as it is
      TROComplexType& nested = field.GetNested(objeto);
      // The class comes from the nested object itself, not from the field table. The record is
      // read completely into a temporary first, so a failure while reading leaves the nested
      // record unchanged.
      const auto temporary = JSONParaObjetoRO(member, nested.GetClass());
      nested.Assign(temporary.get());
      return;
    }
  }
}

// Expects `index` to be within the size JSONParaListaRO has already set. When the list's class
// does not match its declared item kind, the element is skipped without an error. For integer and
// text items a JSON null raises through ScalarAsVariant; only the Variant case accepts it.
void FillElement(const json::Value& element, TROArray& lista, int index) {
  switch (lista.GetItemType().kind) {
    case ItemKind::Integer:
      if (auto* list = dynamic_cast<contracts::TROIntegerArray*>(&lista))
        list->SetItems(index, ScalarAsVariant(element).AsInteger());
      return;
    case ItemKind::Text:
      if (auto* list = dynamic_cast<contracts::TROTextArray*>(&lista))
        list->SetItems(index, ScalarAsVariant(element).AsString());
      return;
    case ItemKind::Variant:
      if (auto* list = dynamic_cast<contracts::TROVariantArray*>(&lista))
        // Through the element itself: SetItems would keep an empty element
        // for 0, "" and False, which Variant equality calls equal to it.
        list->GetItemRef(index) = element.is_null() ? Variant::Null() : ScalarAsVariant(element);
      return;
    case ItemKind::Record: {
      auto* list = dynamic_cast<contracts::TROObjectArray*>(&lista);
      const ClassInfo* itemClass = lista.GetItemClass();
      if (list == nullptr || itemClass == nullptr) return;
      // Read before the slot is touched, so a bad element raises without altering a record already
      // there.
      const auto temporary = JSONParaObjetoRO(&element, *itemClass);
      TROComplexType* target = list->GetItems(index);
      // A slot that already holds a record is reused and overwritten by Assign. An empty one first
      // gets an object of itemClass, even when `temporary` is of a registered descendant, and the
      // pointer is then fetched again because the list now holds the object.
      if (target == nullptr) {
        list->SetItems(index, itemClass->Create());
        target = list->GetItems(index);
      }
      target->Assign(temporary.get());
      return;
    }
  }
}

}  // namespace

namespace {

void EscreverTexto(std::string& out, std::string_view win1252) { json::AppendAnsiString(out, win1252); }

void EscreverVariant(std::string& out, const Variant& value) {
  if (value.Type() == VarType::WideString) {
    // Goes straight from UTF-16 to UTF-8; the other branch's Windows-1252 text could not carry
    // characters outside that code page.
    json::AppendString(out, Utf16ToUtf8(value.AsWideString()));
  } else {
    EscreverTexto(out, value.AsString());
  }
}

// FieldToJson's value, written.
void EscreverCampo(std::string& out, const FieldInfo& field, const TROComplexType& objeto, bool datasComoTexto) {
  // Each case must yield what json::Write would produce for FieldToJson's value, including the
  // cast of Int64 to double.
  switch (field.kind) {
    case FieldKind::Integer:
      json::AppendNumber(out, field.GetInteger(objeto));
      return;
    case FieldKind::Int64:
      json::AppendNumber(out, static_cast<double>(field.GetInt64(objeto)));
      return;
    case FieldKind::Double:
    case FieldKind::DateTime: {
      const double value = field.GetDouble(objeto);
      if (datasComoTexto && NameHoldsData(field.name)) {
        EscreverTexto(out, FormatDateTime(kFormatoDataJSON, value));
      } else {
        json::AppendNumber(out, value);
      }
      return;
    }
    case FieldKind::Boolean:
      // The quotes are part of the literals, since these fixed words need no escaping. The same
      // holds for the decimal digits of an ordinal below.
      out += field.GetBoolean(objeto) ? "\"True\"" : "\"False\"";
      return;
    case FieldKind::Enumeration:
      out += '"';
      out += IntToStr(field.GetOrdinal(objeto));
      out += '"';
      return;
    case FieldKind::Text:
      EscreverTexto(out, field.GetText(objeto));
      return;
    case FieldKind::WideText:
      json::AppendString(out, Utf16ToUtf8(field.GetWideText(objeto)));
      return;
    case FieldKind::Variant:
      EscreverVariant(out, field.GetVariant(objeto));
      return;
    case FieldKind::Record:
    case FieldKind::List:
      break;
  }
  // Matches the empty json::Value that FieldToJson returns for the same kinds, and keeps the
  // output valid JSON after the member name and colon already written.
  out += "null";
}

// The items of a list of simple values, comma-separated, each written by
// `escrever`; nothing when the list is not of that class.
template <class Lista, class Escrever>
void EscreverItens(std::string& out, const TROArray& lista, int count, Escrever escrever) {
  const auto* list = dynamic_cast<const Lista*>(&lista);
  // The caller has already written the opening bracket and will write the closing one, so a
  // mismatched class comes out as [], just as ListaROParaJSON adds no elements for it.
  if (list == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    escrever(list->GetItems(i));
  }
}

void EscreverLista(std::string& out, std::string_view nome, const TROArray& lista, bool datasComoTexto) {
  out += '[';
  const int count = lista.GetCount();
  switch (lista.GetItemType().kind) {
    case ItemKind::Integer:
      EscreverItens<contracts::TROIntegerArray>(out, lista, count,
                                                [&](auto valor) { json::AppendNumber(out, valor); });
      break;
    case ItemKind::Text:
      EscreverItens<contracts::TROTextArray>(out, lista, count,
                                             [&](const auto& texto) { EscreverTexto(out, texto); });
      break;
    case ItemKind::Variant:
      EscreverItens<contracts::TROVariantArray>(out, lista, count,
                                                [&](const auto& valor) { EscreverVariant(out, valor); });
      break;
    case ItemKind::Record:
      if (const auto* list = dynamic_cast<const contracts::TROObjectArray*>(&lista)) {
        for (int i = 0; i < count; ++i) {
          const TROComplexType* element = list->GetItems(i);
          // By now `out` holds the bracket and any earlier elements. Nothing is rolled back, so a
          // caller that catches the exception must discard or truncate the string.
          if (element == nullptr) RaiseMissingObject(nome);
          if (i > 0) out += ',';
          // `nome` does not reach the text of an element; it is passed on so that
          // RaiseMissingObject can name the list.
          EscreverObjetoROJSON(out, nome, *element, datasComoTexto);
        }
      }
      break;
  }
  out += ']';
}

}  // namespace

// A record's field names are unique in its class's table, so each field is
// one member, in table order, as the tree keeps them.
void EscreverObjetoROJSON(std::string& out, std::string_view nome, const TROComplexType& objeto, bool datasComoTexto) {
  // Lists have to be caught before the field loop, because their content is in the items and is
  // written between brackets, not as members.
  if (objeto.GetClass().IsList()) {
    EscreverLista(out, nome, static_cast<const TROArray&>(objeto), datasComoTexto);
    return;
  }
  out += '{';
  bool primeiro = true;
  // A record with Id 7 and a Boolean Ativo comes out as {"Id":7,"Ativo":"True"}: the comma
  // precedes every field but the first, and a record without fields gives {}.
  for (const FieldInfo* field : ListaPropriedades(objeto)) {
    if (!primeiro) out += ',';
    primeiro = false;
    EscreverTexto(out, field->name);
    out += ':';
    if (field->IsNested()) {
      EscreverObjetoROJSON(out, field->name, field->GetNested(objeto), datasComoTexto);
    } else {
      EscreverCampo(out, *field, objeto, datasComoTexto);
    }
  }
  out += '}';
}

void ObjetoROParaJSON(std::string_view nome, const TROComplexType& objeto, json::Value& pai, bool datasComoTexto) {
  if (objeto.GetClass().IsList()) {
    // The list is built apart and attached only once complete, so a missing record inside it
    // raises before `pai` is changed. The record branch below works the same way.
    json::Value lista = json::NewList();
    ListaROParaJSON(nome, static_cast<const TROArray&>(objeto), lista, datasComoTexto);
    AddToParent(pai, nome, std::move(lista));
    return;
  }
  json::Value registro = json::NewObject();
  for (const FieldInfo* field : ListaPropriedades(objeto)) {
    if (field->IsNested()) {
      ObjetoROParaJSON(field->name, field->GetNested(objeto), registro, datasComoTexto);
    } else {
      json::Add(registro, field->name, FieldToJson(*field, objeto, datasComoTexto));
    }
  }
  AddToParent(pai, nome, std::move(registro));
}

void ListaROParaJSON(std::string_view nome, const TROArray& lista, json::Value& jsonLista, bool datasComoTexto) {
  // Checked before anything is appended. Elements go after those already in jsonLista, and if a
  // later slot is empty, the ones appended before it remain.
  if (!jsonLista.is_array()) json::ThrowInvalidCast();
  const int count = lista.GetCount();
  switch (lista.GetItemType().kind) {
    case ItemKind::Integer:
      if (const auto* list = dynamic_cast<const contracts::TROIntegerArray*>(&lista)) {
        for (int i = 0; i < count; ++i) json::Append(jsonLista, json::Value(list->GetItems(i)));
      }
      return;
    case ItemKind::Text:
      if (const auto* list = dynamic_cast<const contracts::TROTextArray*>(&lista)) {
        for (int i = 0; i < count; ++i) json::Append(jsonLista, json::String(list->GetItems(i)));
      }
      return;
    case ItemKind::Variant:
      if (const auto* list = dynamic_cast<const contracts::TROVariantArray*>(&lista)) {
        for (int i = 0; i < count; ++i) json::Append(jsonLista, VariantToJson(list->GetItems(i)));
      }
      return;
    case ItemKind::Record:
      if (const auto* list = dynamic_cast<const contracts::TROObjectArray*>(&lista)) {
        for (int i = 0; i < count; ++i) {
          const TROComplexType* element = list->GetItems(i);
          if (element == nullptr) RaiseMissingObject(nome);
          // jsonLista is passed as the parent, so AddToParent takes its list branch and appends
          // the record as the next element.
          ObjetoROParaJSON(nome, *element, jsonLista, datasComoTexto);
        }
      }
      return;
  }
}

std::unique_ptr<TROComplexType> JSONParaObjetoRO(const json::Value* json, const ClassInfo& classe) {
  if (json == nullptr) return nullptr;
  const ClassInfo* registered = contracts::FindROClass(classe.Name());
  if (registered == nullptr) registered = &classe;
  // Guards the static_cast in the typed template: the name lookup could return an unrelated class,
  // while a descendant is accepted and created in place of `classe`.
  if (!registered->InheritsFrom(classe)) contracts::RaiseInvalidCast();
  std::unique_ptr<TROComplexType> objeto = registered->Create();

  if (objeto->GetClass().IsList()) {
    // A list received at the top level never fails: a bad element ends the
    // filling, and the list keeps what was read before it.
    try {
      // With Integer items, [1,"x",3] fails at index 1, JSONParaListaRO cuts the list to one
      // element, and the list returned holds just 1. A value that is not a JSON list raises before
      // any resize, so the new list is returned as created.
      JSONParaListaRO(*json, static_cast<TROArray&>(*objeto));
    } catch (const std::exception&) {
    }
    return objeto;
  }

  if (!json->is_object()) json::ThrowInvalidCast();
  // The loop follows the class's fields, so JSON members with no matching field are ignored. If a
  // field raises, the unique_ptr frees the partly filled object.
  for (const FieldInfo* field : ListaPropriedades(*objeto)) ReadField(*field, *json, *objeto);
  return objeto;
}

void JSONParaListaRO(const json::Value& jsonLista, TROArray& lista) {
  if (!jsonLista.is_array()) json::ThrowInvalidCast();
  const int count = static_cast<int>(jsonLista.size());
  lista.Resize(count);
  // Declared outside the try so that the handler can tell how many elements succeeded: if the
  // third of four fails, index is 2 and the list is cut to two.
  int index = 0;
  try {
    for (; index < count; ++index) FillElement(jsonLista[static_cast<std::size_t>(index)], lista, index);
  } catch (...) {
    // Keep the elements read so far, and no empty ones after them.
    lista.Resize(index);
    // Passed on so that each caller chooses: JSONParaObjetoRO swallows it for a list it created,
    // while ReadField lets it fail the record.
    throw;
  }
}

}  // namespace norvex
