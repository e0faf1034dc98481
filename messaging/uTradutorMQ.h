#pragma once

// Translation between contract objects (records and lists) and JSON, driven
// by the classes' field tables, so that any contract type travels in a
// message body without code of its own.
//
// Writing (the body builder's side):
//   Integer -> integer number; Int64 -> number; Double and TDateTime ->
//   number, or "yyyy-mm-dd hh:nn:ss" when dates go as text and the field's
//   name in capitals contains "DATA"; Boolean -> "True"/"False"; another
//   enumeration -> its ordinal as decimal text; texts -> string; Variant ->
//   its text ("" for Null); nested lists and records -> JSON lists and
//   objects (nested objects never read are created empty, as reading them
//   would).
//
// Reading (the request handlers' side): members are found by their exact
// name; an absent member leaves the default (0, "", False, an empty-text
// Variant) and leaves a nested record or list as it is; a member of another
// JSON type, null included, raises EInvalidCast; an Integer out of range
// raises EConvertError.
#include <memory>
#include <string>
#include <string_view>

#include "contracts/runtime/Runtime.h"
#include "messaging/Json.h"

namespace norvex {

// The form of a date-time sent as text.
inline constexpr std::string_view kFormatoDataJSON = "yyyy-mm-dd hh:nn:ss";

// Adds the JSON form of `objeto` to `pai`: as its next element when `pai` is
// a JSON list, as member `nome` otherwise (`pai` an object, or null, which
// becomes one). A `pai` of any other JSON type raises EInvalidCast.
void ObjetoROParaJSON(std::string_view nome, const contracts::TROComplexType& objeto, json::Value& pai,
                      bool datasComoTexto);

// Appends to `out` the wire form of `objeto`'s JSON form (as json::Write
// would write what ObjetoROParaJSON builds), without building the tree.
// A slot of a list of records that holds no record raises
// EInvalidOperation, as there.
void EscreverObjetoROJSON(std::string& out, std::string_view nome, const contracts::TROComplexType& objeto,
                          bool datasComoTexto);

// Appends the JSON form of every element of `lista` to `jsonLista` (a list
// of records through ObjetoROParaJSON under `nome`). A slot of a list of
// records that holds no record raises EInvalidOperation.
void ListaROParaJSON(std::string_view nome, const contracts::TROArray& lista, json::Value& jsonLista,
                     bool datasComoTexto);

// A new object of the registered class named like `classe` (FindROClass; the
// class itself when none is registered under that name), filled from `json`;
// none when `json` is none. A registered class that is not `classe` or
// derived from it raises EInvalidCast. A list is filled by JSONParaListaRO
// and never raises: on a bad element it keeps the elements read before it.
// A record needs a JSON object (EInvalidCast otherwise).
std::unique_ptr<contracts::TROComplexType> JSONParaObjetoRO(const json::Value* json, const contracts::ClassInfo& classe);

template <class T>
std::unique_ptr<T> JSONParaObjetoRO(const json::Value* json) {
  // The class test inside guarantees a T.
  return std::unique_ptr<T>(static_cast<T*>(JSONParaObjetoRO(json, T::StaticClass()).release()));
}

// Resizes `lista` to the JSON list's length and fills it element by element
// (Integer and text elements by the Variant conversions, so "12" fills an
// Integer; Variant elements take the value as it is; records through
// JSONParaObjetoRO and Assign). A value that cannot be converted raises; the
// list then holds only the elements read before it. Anything but a JSON
// list raises EInvalidCast and leaves the list as it is.
void JSONParaListaRO(const json::Value& jsonLista, contracts::TROArray& lista);

}  // namespace norvex
