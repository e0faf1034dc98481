// Records: defaults, lazy nested objects, the field tables, generic field
// access, deep Assign with the class test, and fields declared again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SampleClasses.h"
#include "contracts/runtime/ClassInfo.h"
#include "contracts/runtime/ROComplexType.h"
#include "contracts/sample/Contract.h"
#include "support/ExceptionText.h"

namespace norvex::contracts {
namespace {

using sample::TBase;
using sample::TFundo;
using sample::TItem;
using sample::TMeio;
using sample::TPonto;
using sample::TZona;
using test::TZonaContada;

// Keeps the order of the table it is given, so a comparison with a literal list checks position as
// well as content.
std::vector<std::string> Names(const std::vector<const FieldInfo*>& fields) {
  std::vector<std::string> out;
  for (const FieldInfo* f : fields) out.emplace_back(f->name);
  return out;
}

// Yields the text of the EConvertError that Assign raises, so a test can compare the whole message
// and with it both class names.
auto AssignError(TROComplexType& target, const TROComplexType* source) {
  return norvex::test::MessageOf<EConvertError>([&] { target.Assign(source); });
}

// A TFundo with every level's fields set, the ancestor's Codigo and Zona
// differing from the own ones.
std::unique_ptr<TFundo> FilledFundo() {
  auto r = TFundo::Create();
  // The qualified call reaches the ancestor's own storage, which the redeclared Codigo hides from
  // a plain call. With 1 below and 2 above, a copy that mixes up the levels shows in the value.
  r->TBase::SetCodigo(1);
  r->SetCodigo(2);
  // 2 to the power 40 does not fit in 32 bits, so a copy that narrows the value would be noticed.
  r->SetGrande(int64_t{1} << 40);
  r->SetValor(2.5);
  r->SetQuando(46000.5);
  r->SetNome("nome");
  r->SetLargo(u"largo");
  r->SetAtivo(true);
  r->SetCor(sample::Cor_Azul);
  r->SetExtra(Variant("extra"));
  r->TBase::GetZona()->SetNome("zona do ancestral");
  r->GetZona()->SetNome("zona propria");
  // The point sits two objects below the record (zone, then list, then item), which lets a test
  // tell a deep copy from one that shares an inner object.
  r->GetZona()->GetPontos()->Add()->SetLatitude(-23);
  r->GetZonas()->Add()->SetNome("z1");
  r->SetDescricao("descricao");
  r->SetAPAGADO("S");
  r->SetCodigo_Pai(9);
  return r;
}

TEST(RecordTest, NewRecordHoldsDefaultsAndNoNestedObject) {
  TFundo r;
  EXPECT_EQ(r.Codigo(), 0);
  EXPECT_EQ(r.TBase::Codigo(), 0);
  EXPECT_EQ(r.Grande(), 0);
  EXPECT_EQ(r.Valor(), 0);
  EXPECT_EQ(r.Quando(), 0);
  EXPECT_EQ(r.Nome(), "");
  EXPECT_EQ(r.Largo(), u"");
  EXPECT_FALSE(r.Ativo());
  EXPECT_EQ(r.Cor(), sample::Cor_Vermelho);
  EXPECT_TRUE(r.Extra().IsEmpty());
  // PeekNested looks at the slot without filling it. A getter in its place would create the object
  // and make the check pointless, which is also why no nested getter is called above.
  for (const FieldInfo* f : r.GetClass().Fields())
    if (f->IsNested()) {
      EXPECT_EQ(f->PeekNested(r), nullptr) << f->name;
    }
}

TEST(RecordTest, NestedObjectsComeIntoBeingOnFirstRead) {
  TBase r;
  const FieldInfo* zonas = r.GetClass().FindField("Zonas");
  ASSERT_NE(zonas, nullptr);
  EXPECT_EQ(zonas->PeekNested(r), nullptr);
  // The first call of the getter fills the slot that was still null one line earlier. Later reads,
  // by getter or through the table, must give this same address.
  sample::ListaZonas* first = r.GetZonas();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetCount(), 0);
  EXPECT_EQ(r.GetZonas(), first);
  // GetNested returns a reference and, like the getter, finds the object already made; PeekNested
  // on the next line would report null if there were none.
  EXPECT_EQ(&zonas->GetNested(r), first);
  EXPECT_EQ(zonas->PeekNested(r), first);
  // A const record creates it as well (reading never yields nothing).
  const TBase constant;
  EXPECT_EQ(constant.GetZona()->Nome(), "");
}

TEST(RecordTest, WritingANestedFieldHandsThePreviousObjectBack) {
  // The counter is static and shared by the tests of this program, so it has to start from zero
  // here.
  TZonaContada::live = 0;
  TBase r;
  // The record owns this object until SetZona below returns it in a unique_ptr; the bare pointer
  // is kept for comparing identity.
  TZona* lazily = r.GetZona();
  auto counted = TZonaContada::Create();
  // Taken before the move, because counted is empty afterwards and the address is needed for the
  // checks that follow.
  TZonaContada* raw = counted.get();
  std::unique_ptr<TZona> previous = r.SetZona(std::move(counted));
  EXPECT_EQ(previous.get(), lazily);
  EXPECT_EQ(r.GetZona(), raw);
  // Writing the object already held changes nothing and hands back none.
  EXPECT_EQ(r.SetZona(std::unique_ptr<TZona>(raw)), nullptr);
  // Still 1: writing the held object again must not destroy it, although the setter received it in
  // a second unique_ptr.
  EXPECT_EQ(TZonaContada::live, 1);
  // Writing null empties the slot and returns the old object in a temporary, which destroys it at
  // the end of the statement. The count therefore drops from 1 to 0.
  EXPECT_EQ(r.SetZona(nullptr).get(), raw);
  EXPECT_EQ(TZonaContada::live, 0);  // the caller freed what it got back

  // Through the field table, an object of another class is refused.
  const FieldInfo& zona = *r.GetClass().FindField("Zona");
  std::unique_ptr<TROComplexType> stranger = TPonto::Create();
  EXPECT_THROW((void)zona.SetNested(r, std::move(stranger)), EInvalidCast);
  // std::move is just a cast, so ownership passes when SetNested takes it. The class is tested
  // before that, and after a refusal the caller still owns the object.
  EXPECT_NE(stranger, nullptr);
  EXPECT_EQ(zona.PeekNested(r), nullptr);
}

// TMeio declares Codigo and Zona again. The merged table lists each name once, at the index the
// ancestor gave it (0 and 9), but the entry is the descendant's.
TEST(RecordTest, MergedTableKeepsARedeclaredFieldAtItsAncestorsPlace) {
  const ClassInfo& fundo = TFundo::StaticClass();
  EXPECT_EQ(Names(fundo.Fields()),
            (std::vector<std::string>{"Codigo", "Grande", "Valor", "Quando", "Nome", "Largo", "Ativo", "Cor", "Extra",
                                      "Zona", "Zonas", "Descricao", "APAGADO", "Codigo_Pai"}));
  EXPECT_EQ(&fundo.Fields()[0]->DeclaringClass(), &TMeio::StaticClass());
  EXPECT_EQ(&fundo.Fields()[9]->DeclaringClass(), &TMeio::StaticClass());
  // The ancestor's own table is untouched by the redeclaration: seen from TBase, index 0 is still
  // TBase's Codigo.
  EXPECT_EQ(&TBase::StaticClass().Fields()[0]->DeclaringClass(), &TBase::StaticClass());
  // Compares addresses: a look-up that ignores case must return the very entry of the merged
  // table, not an equal copy.
  EXPECT_EQ(fundo.FindField("codigo"), fundo.Fields()[0]);
  EXPECT_EQ(fundo.FindField("Nada"), nullptr);
  EXPECT_EQ(Names(fundo.FieldsByName()),
            (std::vector<std::string>{"APAGADO", "Ativo", "Codigo", "Codigo_Pai", "Cor", "Descricao", "Extra",
                                      "Grande", "Largo", "Nome", "Quando", "Valor", "Zona", "Zonas"}));
  // One level per declaring class, ancestor first: TBase, TMeio, TFundo. The common root
  // TROComplexType does not count as a level.
  ASSERT_EQ(fundo.Levels().size(), 3u);
  EXPECT_EQ(fundo.Levels()[0], &TBase::StaticClass());
  EXPECT_EQ(Names(std::vector<const FieldInfo*>{&TMeio::StaticClass().OwnFields()[0]}),
            (std::vector<std::string>{"Codigo"}));
}

// The pairs fit a comparison of upper-cased characters by code. In CodigoOperacao and Codigo_Pai
// the first difference is O (79) against _ (95), so the letter comes first; lower-cased, o (111)
// would come after it. Digits precede letters, as in Campo1 and CampoA.
TEST(RecordTest, NameOrder) {
  const std::pair<const char*, const char*> before[] = {
      {"CodigoAlarme", "CodigoAVL"},
      {"Regioes", "RFID"},
      {"CodigoOperacao", "Codigo_Pai"},
      {"TempoLigacaoTrajeto", "Tempo_Max_AlarmePeriodico"},
      {"Percentual", "PERCENT_MANUT"},
      {"Identificador", "IdentificadorPeriferico"},
      {"DataHoraBaixaHistoricoCan", "DataHora_UltimaInconformidade"},
      {"CODIGO", "CODIGO_LINHA_TABELA"},
      {"Campo1", "CampoA"},
  };
  for (auto [a, b] : before) {
    EXPECT_TRUE(FieldNameLess(a, b)) << a << " before " << b;
    // The reverse must be false as well, since sorting needs a strict order.
    EXPECT_FALSE(FieldNameLess(b, a)) << b << " not before " << a;
  }
  // Names differing just in case count as equal, so neither may be less than the other.
  EXPECT_FALSE(FieldNameLess("Nome", "NOME"));
}

TEST(RecordTest, FieldsThroughTheTable) {
  TFundo r;
  const ClassInfo& cls = r.GetClass();
  // Each row writes a variant, often of another type than the field's, and expects it back in the
  // field's type: the text "42" goes into Codigo and returns as an Integer. Extra holds a variant
  // itself, so the Null written to it stays Null.
  const struct {
    const char* field;
    Variant written;
    VarType readType;
    std::string readText;
  } cases[] = {
      {"Codigo", Variant("42"), VarType::Integer, "42"},
      {"Grande", Variant(int64_t{1} << 40), VarType::Int64, "1099511627776"},
      {"Valor", Variant(2.5), VarType::Double, "2.5"},
      {"Quando", Variant(0.0), VarType::Date, Variant::FromDateTime(0).AsString()},
      {"Nome", Variant(7), VarType::String, "7"},
      {"Largo", Variant("w"), VarType::WideString, "w"},
      {"Ativo", Variant("True"), VarType::Boolean, "True"},
      {"Cor", Variant(2), VarType::Byte, "2"},
      {"Extra", Variant::Null(), VarType::Null, ""},
  };
  for (const auto& c : cases) {
    const FieldInfo* f = cls.FindField(c.field);
    ASSERT_NE(f, nullptr) << c.field;
    f->SetAsVariant(r, c.written);
    const Variant read = f->GetAsVariant(r);
    EXPECT_EQ(read.Type(), c.readType) << c.field;
    EXPECT_EQ(read.AsString(), c.readText) << c.field;
  }
  EXPECT_EQ(r.Codigo(), 42);  // the table stands for the own value
  EXPECT_EQ(r.TBase::Codigo(), 0);
  EXPECT_EQ(r.Cor(), sample::Cor_Azul);
  // A Boolean has an ordinal too: the text "True" written in the loop reads as 1.
  EXPECT_EQ(cls.FindField("Ativo")->GetOrdinal(r), 1);

  // Wrong kind, wrong class, nested fields as values: refused.
  EXPECT_THROW((void)cls.FindField("Nome")->GetInteger(r), EInvalidCast);
  TItem item;
  // Nome belongs to TFundo's table, and a TItem has no such level, so the access is refused before
  // anything is read.
  EXPECT_THROW((void)cls.FindField("Nome")->GetText(item), EInvalidCast);
  EXPECT_THROW((void)cls.FindField("Zona")->GetAsVariant(r), EInvalidCast);
  EXPECT_THROW(cls.FindField("Codigo")->SetAsVariant(r, Variant("x")), EVariantTypeCastError);
  // The text "x" cannot become an integer, and the failed write leaves the 42 from the loop in
  // place.
  EXPECT_EQ(r.Codigo(), 42);
}

TEST(RecordTest, AssignCopiesDeeplyLevelByLevel) {
  auto source = FilledFundo();
  TFundo target;
  target.Assign(source.get());
  // Changes the source's point from -23 to 0 after the copy. If both records shared the list or
  // the item, the latitude check below would read 0.
  source->GetZona()->GetPontos()->GetItems(0)->SetLatitude(0);
  source.reset();  // nothing of the copy belongs to the source
  EXPECT_EQ(target.TBase::Codigo(), 1);  // both values of the field declared again
  EXPECT_EQ(target.Codigo(), 2);
  EXPECT_EQ(target.Grande(), int64_t{1} << 40);
  EXPECT_EQ(target.Valor(), 2.5);
  EXPECT_EQ(target.Quando(), 46000.5);
  EXPECT_EQ(target.Nome(), "nome");
  EXPECT_EQ(target.Largo(), u"largo");
  EXPECT_TRUE(target.Ativo());
  EXPECT_EQ(target.Cor(), sample::Cor_Azul);
  EXPECT_EQ(target.Extra().AsString(), "extra");
  EXPECT_EQ(target.TBase::GetZona()->Nome(), "zona do ancestral");
  EXPECT_EQ(target.GetZona()->Nome(), "zona propria");
  ASSERT_EQ(target.GetZona()->GetPontos()->GetCount(), 1);
  EXPECT_EQ(target.GetZona()->GetPontos()->GetItems(0)->Latitude(), -23);
  EXPECT_EQ(target.GetZonas()->GetItems(0)->Nome(), "z1");
  EXPECT_EQ(target.Descricao(), "descricao");
  EXPECT_EQ(target.APAGADO(), "S");
  EXPECT_EQ(target.Codigo_Pai(), 9);

  // From a derived class only the target's levels are copied: an ancestor
  // takes the ancestor's value of the field declared again.
  auto derived = FilledFundo();
  TBase base;
  // The source is a TFundo, the target a TBase, so one level is copied. Codigo becomes 1, the
  // value stored at TBase, and not the 2 that a plain call on the source gives.
  base.Assign(derived.get());
  EXPECT_EQ(base.Codigo(), 1);
  EXPECT_EQ(base.GetZona()->Nome(), "zona do ancestral");
}

TEST(RecordTest, AssignOfNeverReadNestedFieldsLeavesEmptyObjectsOnBothSides) {
  TBase source;
  TBase target;
  // Gives the target one zone, so that the count of 0 further down proves its old content was
  // replaced and not merely left alone.
  target.GetZonas()->Add();
  target.Assign(&source);
  const FieldInfo& zonas = *TBase::StaticClass().FindField("Zonas");
  // Assign reads the source's nested fields in the creating way, so even a const source ends up
  // with an empty list it did not have before.
  ASSERT_NE(zonas.PeekNested(source), nullptr);
  EXPECT_EQ(target.GetZonas()->GetCount(), 0);
  // The getter on the line above guarantees that the target has a list by now, so the two
  // addresses differ because there are two objects and not because one is null.
  EXPECT_NE(zonas.PeekNested(target), zonas.PeekNested(source));
}

TEST(RecordTest, AssignRefusesOtherClassesAndIgnoresItself) {
  TBase base;
  base.SetCodigo(5);
  TMeio meio;
  meio.SetCodigo(6);
  sample::ListaItens list;
  // A nested object of a subclass takes only objects of its own class.
  TBase holdingCounted;
  holdingCounted.SetCodigo(7);
  holdingCounted.SetZona(TZonaContada::Create());
  // target is a reference, so the rows work on the objects above and the values checked after the
  // loop show whether a refused Assign changed them.
  const struct {
    const char* name;
    TROComplexType& target;
    const TROComplexType* source;
    const char* message;
  } cases[] = {
      {"an ancestor's object", meio, &base, "Cannot assign a TBase to a TMeio"},
      {"no source", base, nullptr, "Cannot assign a nil to a TBase"},
      {"an unrelated record", base, &list, "Cannot assign a ListaItens to a TBase"},
      {"a record into a list", list, &base, "Cannot assign a TBase to a ListaItens"},
      {"a nested object of the ancestor's class", holdingCounted, &base, "Cannot assign a TZona to a TZonaContada"},
  };
  for (const auto& c : cases) EXPECT_EQ(AssignError(c.target, c.source), c.message) << c.name;
  EXPECT_EQ(meio.Codigo(), 6);
  EXPECT_EQ(base.Codigo(), 5);
  // Here the outer classes match and the refusal comes from the nested Zona. Codigo must still be
  // 7 and not base's 5, so plain values may not be written before the nested classes are checked.
  EXPECT_EQ(holdingCounted.Codigo(), 7);  // a failing nested copy changes nothing either

  auto self = FilledFundo();
  // A copy that cleared its target's lists before reading the source would empty both here; the
  // counts of 1 below rule that out.
  self->Assign(self.get());
  EXPECT_EQ(self->Codigo(), 2);
  EXPECT_EQ(self->TBase::Codigo(), 1);
  EXPECT_EQ(self->GetZona()->GetPontos()->GetCount(), 1);
  EXPECT_EQ(self->GetZonas()->GetCount(), 1);
}

TEST(RecordTest, CreationByClassAndTheClassTest) {
  const ClassInfo* classes[] = {&TBase::StaticClass(), &TFundo::StaticClass(), &sample::ListaItens::StaticClass(),
                                &TZonaContada::StaticClass()};
  for (const ClassInfo* cls : classes) {
    std::unique_ptr<TROComplexType> object = cls->Create();
    // Class descriptions are compared by address: there is one per class, and an object made
    // through it must report that same one.
    EXPECT_EQ(&object->GetClass(), cls) << cls->Name();
  }
  const struct {
    const ClassInfo& cls;
    const ClassInfo& other;
    bool inherits;
  } tests[] = {
      {TFundo::StaticClass(), TBase::StaticClass(), true},
      {TFundo::StaticClass(), TROComplexType::StaticClass(), true},
      {TBase::StaticClass(), TMeio::StaticClass(), false},
      {TZonaContada::StaticClass(), TZona::StaticClass(), true},
      {sample::ListaItens::StaticClass(), TROArray::StaticClass(), true},
      {TItem::StaticClass(), TROArray::StaticClass(), false},
  };
  for (const auto& t : tests) EXPECT_EQ(t.cls.InheritsFrom(t.other), t.inherits) << t.cls.Name() << " " << t.other.Name();
  // The counting subclass declares no fields and so adds no level; it shares the levels of TZona.
  EXPECT_TRUE(TZonaContada::StaticClass().Levels() == TZona::StaticClass().Levels());
  // The root class cannot be instantiated through its description, so Create throws instead of
  // returning null.
  EXPECT_THROW((void)TROComplexType::StaticClass().Create(), EInvalidOperation);
}

TEST(RecordTest, FreeObjectPropertiesFreesEveryLevelsNestedObjects) {
  TZonaContada::live = 0;
  TMeio r;
  // TMeio has two Zona slots, one per level. Each gets a counted object, and the ancestor's is
  // reachable just through the qualified call, so freeing by visible field alone would leave the
  // count at 1.
  r.TBase::SetZona(TZonaContada::Create());
  r.SetZona(TZonaContada::Create());
  ASSERT_EQ(TZonaContada::live, 2);
  r.FreeObjectProperties();
  EXPECT_EQ(TZonaContada::live, 0);
  EXPECT_EQ(r.GetZona()->ClassName(), "TZona");  // created again on the next read
}

}  // namespace
}  // namespace norvex::contracts
