// ReadComplex / WriteComplex against a recording serializer: strict order
// level by level with the class-change mark, name order once per name, and
// what a record does with the nested objects a serializer hands back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SampleClasses.h"
#include "contracts/runtime/Serializer.h"
#include "contracts/sample/Contract.h"

namespace norvex::contracts {
namespace {

using sample::TFundo;
using sample::TZona;
using test::TZonaContada;

// Records every call as one line. On reads it hands out the next number of a
// counter (as text for texts), so that the order shows in the values, and
// lets a test decide what a nested read hands back.
class RecordingSerializer : public TROSerializer {
 public:
  explicit RecordingSerializer(bool strict) : strict_(strict) {}

  // Line form: what, name, then "=value" unless the value is empty, then " @index" unless the
  // index is -1. A field gives "integer Codigo=1", a list element "text String=a @0".
  std::vector<std::string> log;
  // Counts the RecordStrictOrder calls, to tell a record that asks once from one that asks again
  // at each level.
  int queries = 0;
  // Called on a nested read with the object given; answers the object to
  // hand back (the same one by default).
  std::function<TROComplexType*(TROComplexType*)> onNestedRead = [](TROComplexType* o) { return o; };

  bool RecordStrictOrder() override {
    ++queries;
    return strict_;
  }
  void ChangeClass(const ClassInfo& cls) override { Log("class", cls.Name(), "", -1); }

  // Reads take their value from Next, which logs the name but no value; the number shows up in the
  // field afterwards.
  void ReadInteger(std::string_view n, int32_t& v, int i) override { v = Next(n, i); }
  void WriteInteger(std::string_view n, int32_t v, int i) override { Log("integer", n, std::to_string(v), i); }
  void ReadInt64(std::string_view n, int64_t& v, int i) override { v = Next(n, i); }
  void WriteInt64(std::string_view n, int64_t v, int i) override { Log("int64", n, std::to_string(v), i); }
  void ReadDouble(std::string_view n, double& v, int i) override { v = Next(n, i); }
  void WriteDouble(std::string_view n, double v, int i) override { Log("double", n, std::to_string(v), i); }
  void ReadDateTime(std::string_view n, double& v, int i) override { v = Next(n, i); }
  void WriteDateTime(std::string_view n, double v, int i) override { Log("datetime", n, std::to_string(v), i); }
  void ReadEnumerated(std::string_view n, const EnumInfo& t, uint8_t& v, int i) override {
    // The counter keeps growing while an ordinal must stay below the number of values, hence the
    // remainder.
    v = static_cast<uint8_t>(Next(n, i) % t.values.size());
  }
  void WriteEnumerated(std::string_view n, const EnumInfo& t, uint8_t v, int i) override {
    Log("enum", n, std::string(t.name) + ":" + std::to_string(v), i);
  }
  void ReadAnsiString(std::string_view n, std::string& v, int i, int maxLength) override {
    // -1 stands for no limit. Another length would add "?", so the plain "5" expected for Nome
    // also proves which length the record passed.
    v = std::to_string(Next(n, i)) + (maxLength == -1 ? "" : "?");
  }
  void WriteAnsiString(std::string_view n, const std::string& v, int i) override { Log("text", n, v, i); }
  void ReadWideString(std::string_view n, std::u16string& v, int i, int) override { v = Variant(Next(n, i)).AsWideString(); }
  void WriteWideString(std::string_view n, const std::u16string& v, int i) override {
    Log("wide", n, Variant::FromWide(v).AsString(), i);
  }
  // Hands out `variants` in turn while there are any, then numbers.
  void ReadVariant(std::string_view n, Variant& v, int i) override {
    // Next runs even when a prepared variant is handed out, so the log and the counter advance
    // alike in both cases.
    const int number = Next(n, i);
    v = variants_.empty() ? Variant(number) : variants_[static_cast<std::size_t>(variantsRead_++ % variants_.size())];
  }
  void HandOutVariants(std::vector<Variant> variants) { variants_ = std::move(variants); }
  void WriteVariant(std::string_view n, const Variant& v, int i) override { Log("variant", n, v.AsString(), i); }

  void ReadStruct(std::string_view n, const ClassInfo& cls, TROComplexType*& o, int i) override {
    // Goes through Log and not Next, so a nested read uses up no number and the plain fields
    // around it stay consecutive.
    Log("read struct", n, std::string(cls.Name()), i);
    // The parameter refers to the caller's own pointer, so the caller finds the hook's answer
    // there: the same object or another one.
    o = onNestedRead(o);
  }
  void WriteStruct(std::string_view n, const TROComplexType* o, const ClassInfo& cls, int i) override {
    Log("struct", n, std::string(cls.Name()) + (o ? "" : " none"), i);
  }
  void ReadArray(std::string_view n, const ClassInfo& cls, TROComplexType*& o, int i) override {
    Log("read array", n, std::string(cls.Name()), i);
    o = onNestedRead(o);
  }
  void WriteArray(std::string_view n, const TROComplexType* o, const ClassInfo& cls, int i) override {
    // Needs a list that is not null, since the element count is read from it; WriteStruct accepts
    // null and notes it as "none".
    Log("array", n, std::string(cls.Name()) + " " + std::to_string(static_cast<const TROArray*>(o)->GetCount()), i);
  }
  std::string GetArrayElementName(const TROItemType& type, const TROComplexType* element) override {
    // The "+" shows whether an element came along: "TItem+" for a filled slot, "TItem" for an
    // empty one.
    return std::string(type.name) + (element ? "+" : "");
  }

 private:
  void Log(std::string_view what, std::string_view name, const std::string& value, int index) {
    std::string line = std::string(what) + " " + std::string(name);
    if (!value.empty()) line += "=" + value;
    if (index != -1) line += " @" + std::to_string(index);
    log.push_back(line);
  }
  int Next(std::string_view name, int index) {
    Log("read", name, "", index);
    return ++counter_;
  }
  bool strict_;
  int counter_ = 0;
  std::vector<Variant> variants_;
  std::size_t variantsRead_ = 0;
};

// Codigo exists at two levels: the qualified call sets the one of TBase to 1, the plain call the
// one of TMeio to 2, so the log tells them apart. Zona is left unset.
std::unique_ptr<TFundo> Filled() {
  auto r = TFundo::Create();
  r->sample::TBase::SetCodigo(1);
  r->SetCodigo(2);
  r->SetGrande(3);
  r->SetValor(0.5);
  r->SetQuando(4);
  r->SetNome("n");
  r->SetLargo(u"l");
  r->SetAtivo(true);
  r->SetCor(sample::Cor_Verde);
  r->SetExtra(Variant(5));
  r->GetZonas()->Add();
  r->SetDescricao("d");
  r->SetAPAGADO("a");
  r->SetCodigo_Pai(6);
  return r;
}

TEST(StreamingTest, StrictWriteStreamsEveryLevelAfterItsClassMark) {
  auto r = Filled();
  RecordingSerializer s(true);
  r->WriteComplex(s);
  // Codigo and Zona come twice, once under TBase and once under TMeio. Zona has no "none" although
  // Filled never set it, as the write supplies the object.
  EXPECT_EQ(s.log, (std::vector<std::string>{
                       "class TBase", "integer Codigo=1", "int64 Grande=3", "double Valor=0.500000",
                       "datetime Quando=4.000000", "text Nome=n", "wide Largo=l", "enum Ativo=Boolean:1",
                       "enum Cor=TCor:1", "variant Extra=5", "struct Zona=TZona", "array Zonas=ListaZonas 1",
                       "class TMeio", "integer Codigo=2", "text Descricao=d", "struct Zona=TZona",
                       "class TFundo", "text APAGADO=a", "integer Codigo_Pai=6"}));
  // Each level asks the serializer itself.
  EXPECT_EQ(s.queries, 3);
}

// Codigo comes once, as 2; the 1 held at the level of TBase is not written, and no class mark
// appears.
TEST(StreamingTest, NameOrderWriteStreamsEveryNameOnceWithTheOwnValue) {
  auto r = Filled();
  RecordingSerializer s(false);
  r->WriteComplex(s);
  EXPECT_EQ(s.log, (std::vector<std::string>{
                       "text APAGADO=a", "enum Ativo=Boolean:1", "integer Codigo=2", "integer Codigo_Pai=6",
                       "enum Cor=TCor:1", "text Descricao=d", "variant Extra=5", "int64 Grande=3", "wide Largo=l",
                       "text Nome=n", "datetime Quando=4.000000", "double Valor=0.500000", "struct Zona=TZona",
                       "array Zonas=ListaZonas 1"}));
  // The first answer settles the order for the whole record, so the levels do not ask again.
  EXPECT_EQ(s.queries, 1);
}

TEST(StreamingTest, ReadFillsBothValuesInStrictOrderAndTheOwnOneByName) {
  {
    TFundo r;
    RecordingSerializer s(true);
    r.ReadComplex(s);
    // Reading puts no class mark in the log, though the levels follow each other as in the strict
    // write.
    EXPECT_EQ(s.log, (std::vector<std::string>{
                         "read Codigo", "read Grande", "read Valor", "read Quando", "read Nome", "read Largo",
                         "read Ativo", "read Cor", "read Extra", "read struct Zona=TZona",
                         "read array Zonas=ListaZonas", "read Codigo", "read Descricao", "read struct Zona=TZona",
                         "read APAGADO", "read Codigo_Pai"}));
    EXPECT_EQ(r.sample::TBase::Codigo(), 1);
    // Codigo to Extra of TBase take the numbers 1 to 9 and the nested reads none, so Codigo of
    // TMeio gets 10, Descricao 11, APAGADO 12 and Codigo_Pai 13.
    EXPECT_EQ(r.Codigo(), 10);
    EXPECT_EQ(r.Nome(), "5");  // the unlimited length was asked for
    EXPECT_EQ(r.Largo(), u"6");
    EXPECT_TRUE(r.Ativo());
    EXPECT_EQ(r.Cor(), sample::Cor_Azul);  // 8 % 3
    EXPECT_EQ(r.Extra().AsInteger(), 9);
    EXPECT_EQ(r.Codigo_Pai(), 13);
  }
  {
    TFundo r;
    RecordingSerializer s(false);
    r.ReadComplex(s);
    // Sixteen reads by level become fourteen by name, since Codigo and Zona come once each.
    ASSERT_EQ(s.log.size(), 14u);
    EXPECT_EQ(s.log[2], "read Codigo");
    EXPECT_EQ(r.Codigo(), 3);
    EXPECT_EQ(r.sample::TBase::Codigo(), 0);
  }
}

TEST(StreamingTest, NestedReadKeepsOrReplacesTheObject) {
  TZonaContada::live = 0;
  sample::TBase r;
  r.SetZona(TZonaContada::Create());
  // Kept to compare addresses; the record goes on owning the object.
  TZona* current = r.GetZona();

  RecordingSerializer inPlace(false);
  r.ReadComplex(inPlace);
  // Getting its own pointer back must make the record neither free nor replace the object.
  EXPECT_EQ(r.GetZona(), current);
  EXPECT_EQ(TZonaContada::live, 1);

  TROComplexType* replacement = nullptr;
  RecordingSerializer replacing(false);
  replacing.onNestedRead = [&](TROComplexType* given) -> TROComplexType* {
    // The hook also runs for Zonas, the other nested field of TBase; whatever is not the watched
    // zone goes back unchanged.
    if (given != current) return given;
    replacement = new TZona;
    return replacement;
  };
  r.ReadComplex(replacing);
  EXPECT_EQ(r.GetZona(), replacement);
  EXPECT_EQ(TZonaContada::live, 0);  // the old object was freed once

  // An object of the wrong class is refused (and freed); the field keeps
  // its object.
  RecordingSerializer wrong(false);
  wrong.onNestedRead = [&](TROComplexType* given) -> TROComplexType* {
    return given == replacement ? new sample::TPonto : given;
  };
  EXPECT_THROW(r.ReadComplex(wrong), EInvalidCast);
  EXPECT_EQ(r.GetZona(), replacement);
}

TEST(StreamingTest, WritingCreatesAMissingNestedObjectAndKeepsIt) {
  sample::TBase r;
  const FieldInfo& zona = *r.GetClass().FindField("Zona");
  RecordingSerializer s(false);
  // Nothing in the test sets Zona beforehand; the write has to make the object and leave it in the
  // record.
  r.WriteComplex(s);
  EXPECT_NE(zona.PeekNested(r), nullptr);
}

TEST(StreamingTest, ListsStreamOneElementPerSlot) {
  sample::ListaItens items;
  items.Add();
  // A null pointer adds an empty slot, where Add without an argument adds a slot with a new
  // element.
  items.Add(std::unique_ptr<sample::TItem>());
  RecordingSerializer s(false);
  items.WriteComplex(s);
  EXPECT_EQ(s.log, (std::vector<std::string>{"struct TItem+=TItem @0", "struct TItem=TItem none @1"}));

  sample::ListaTextos texts;
  texts.Add("a");
  texts.Add("b");
  RecordingSerializer t(false);
  texts.WriteComplex(t);
  texts.ReadComplex(t);
  EXPECT_EQ(t.log, (std::vector<std::string>{"text String=a @0", "text String=b @1", "read String @0",
                                             "read String @1"}));
  // The two writes use up no numbers, so the reads hand out 1 and 2.
  EXPECT_EQ(texts.GetItems(1), "2");

  // A list of Variant keeps what was read as it was read, also values that
  // Variant equality calls equal to an empty slot.
  const Variant zeros[] = {Variant(0), Variant(""), Variant(false)};
  sample::ListaValores values;
  // The read fills the slots the list already has, so three are made first.
  values.Resize(3);
  RecordingSerializer v(false);
  v.HandOutVariants(std::vector<Variant>(std::begin(zeros), std::end(zeros)));
  values.ReadComplex(v);
  for (int i = 0; i < 3; ++i) {
    // Compares the types, since comparing the values with == would also pass for slots left empty.
    EXPECT_EQ(VarTypeName(values.GetItems(i).Type()), VarTypeName(zeros[i].Type())) << i;
  }

  // A list being read stores each element with SetItems.
  test::TItemContado::live = 0;
  sample::ListaItens read;
  read.Add(test::TItemContado::Create());
  RecordingSerializer r(false);
  sample::TItem* fresh = nullptr;
  // Ignores the element given and answers a new one; storing it in slot 0 must free the old one,
  // which the live count shows.
  r.onNestedRead = [&](TROComplexType*) -> TROComplexType* { return fresh = new sample::TItem; };
  read.ReadComplex(r);
  EXPECT_EQ(read.GetItems(0), fresh);
  EXPECT_EQ(test::TItemContado::live, 0);
}

}  // namespace
}  // namespace norvex::contracts
