// The central lists' edge cases as one table: each list copies only from its
// own class (whatever the element types), creates elements of exactly its
// own element class, holds plain values in its Integer and text lists, and
// refuses an index beyond its count.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "contracts/central/Contract.h"
#include "platform/Exceptions.h"

namespace {

namespace c = norvex::contracts;
namespace ct = norvex::contracts::central;

// Chooses the branch of the test and with it the meaning of the row's count and expected text.
enum class Op {
  AssignFrom,  // Assign from a new object of `other`, after the source got two elements
  Resize,      // Resize(count) on an empty list
  Delete,      // Resize(count), then Delete(count)
};

struct ListCase {
  // Used as the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores, as GoogleTest requires.
  const char* name;
  // The function that returns the class description, not the description itself. NewList calls it
  // when the test runs.
  c::ClassInfoGetter list;
  Op op;
  c::ClassInfoGetter other = nullptr;  // AssignFrom: the source's class
  // The new size of the list. For Delete it is also the index passed, the first one beyond the
  // end: with 3 elements the valid indexes are 0 to 2.
  int count = 0;
  // AssignFrom: the error message, empty when the copy succeeds. Resize: the
  // class of the new elements, or the plain value they hold. Delete: the
  // error message.
  std::string_view expected = {};
};

// GoogleTest finds this function by the argument's type and prints the row's name with it, where
// it would otherwise print the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

// Two elements: new records, or plain values (1 and 2, "a" and "b").
void Fill(c::TROArray& list) {
  // The casts ask for the object's real type, so one function serves all three kinds of list. A
  // list of another kind would be left unchanged.
  if (auto* records = dynamic_cast<c::TROObjectArray*>(&list)) {
    records->Add();
    records->Add();
  } else if (auto* integers = dynamic_cast<c::TROIntegerArray*>(&list)) {
    integers->Add(1);
    integers->Add(2);
  } else if (auto* texts = dynamic_cast<c::TROTextArray*>(&list)) {
    texts->Add("a");
    texts->Add("b");
  }
}

// Element i as text: its class name for a record, else its value.
std::string Element(const c::TROArray& list, int i) {
  if (const auto* records = dynamic_cast<const c::TROObjectArray*>(&list)) {
    const c::TROComplexType* e = records->GetItems(i);
    // Uses the name of the element's own class, so a derived or wrong element shows up in the
    // comparison.
    return e == nullptr ? "none" : std::string(e->ClassName());
  }
  if (const auto* integers = dynamic_cast<const c::TROIntegerArray*>(&list)) return std::to_string(integers->GetItems(i));
  // The quotes make an empty text visible as '' and keep the text 1 apart from the number 1.
  if (const auto* texts = dynamic_cast<const c::TROTextArray*>(&list)) return "'" + texts->GetItems(i) + "'";
  // Matches no expected value in the table, so a list of an unknown kind fails its resize case.
  return "?";
}

// Creates a list from its class description. The caller must pass a list class, since the
// static_cast does not check it. Ownership moves from the general pointer to the returned one
// without a gap that could throw.
std::unique_ptr<c::TROArray> NewList(c::ClassInfoGetter cls) {
  auto object = cls().Create();
  return std::unique_ptr<c::TROArray>(static_cast<c::TROArray*>(object.release()));
}

// Needs no state of its own. The table's cases run in the suite Lists/CentralListTest, apart from
// the plain tests further down that use the same name.
class CentralListTest : public testing::TestWithParam<ListCase> {};

TEST_P(CentralListTest, EdgeCase) {
  const ListCase& t = GetParam();
  auto list = NewList(t.list);
  switch (t.op) {
    case Op::AssignFrom: {
      auto source = NewList(t.other);
      Fill(*source);
      Fill(*list);
      // Leaves the target with one element against the source's two, so the count alone shows
      // whether the copy took place.
      list->Resize(1);
      const std::string kept = Element(*list, 0);
      if (t.expected.empty()) {
        list->Assign(source.get());
        // Two and not three: the copy replaces the element that was there and does not append to
        // it.
        ASSERT_EQ(list->GetCount(), 2);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(Element(*list, i), Element(*source, i));
        if (auto* records = dynamic_cast<c::TROObjectArray*>(list.get())) {
          // A copied record must be an object of its own, not the source's shared by pointer. The
          // static_cast holds because a successful copy has a source of the same class as the
          // target.
          EXPECT_NE(records->GetItems(0), static_cast<c::TROObjectArray*>(source.get())->GetItems(0));
        }
      } else {
        try {
          list->Assign(source.get());
          ADD_FAILURE() << "no error";
        } catch (const norvex::EConvertError& e) {
          EXPECT_EQ(e.Message(), t.expected);
        }
        // The refusal has to come before anything is cleared or copied, so the target still has
        // its single element.
        ASSERT_EQ(list->GetCount(), 1) << "the target changed";
        EXPECT_EQ(Element(*list, 0), kept);
      }
      break;
    }
    case Op::Resize:
      list->Resize(t.count);
      // Stops the case on a wrong count, as the loop below would otherwise use indexes that do not
      // exist.
      ASSERT_EQ(list->GetCount(), t.count);
      for (int i = 0; i < t.count; ++i) EXPECT_EQ(Element(*list, i), t.expected) << "element " << i;
      if (auto* records = dynamic_cast<c::TROObjectArray*>(list.get()); records != nullptr && t.count > 1) {
        // Each new place must get its own record, not one record entered twice.
        EXPECT_NE(records->GetItems(0), records->GetItems(1));
      }
      break;
    case Op::Delete:
      list->Resize(t.count);
      try {
        // The index equals the count, so it is one too far. The list must refuse it and, as
        // checked below, keep its size.
        list->Delete(t.count);
        ADD_FAILURE() << "no error";
      } catch (const norvex::Exception& e) {
        EXPECT_EQ(e.Message(), t.expected);
      }
      EXPECT_EQ(list->GetCount(), t.count);
      break;
  }
}

// The fields are filled by position, so refusal rows give a count of 0 just to reach the message,
// and Resize and Delete rows give nullptr for the source class. The refusal message names the
// source first and the target second.
INSTANTIATE_TEST_SUITE_P(
    Lists, CentralListTest,
    testing::Values(
        ListCase{"PositionListsOfOneElementAreNotOneClass", &ct::ListaAVLSPosicao::StaticClass, Op::AssignFrom,
                 &ct::ListaPosicoesAVL::StaticClass, 0, "Cannot assign a ListaPosicoesAVL to a ListaAVLSPosicao"},
        ListCase{"TrackListsOfOneElementAreNotOneClass", &ct::ListaPosicoes::StaticClass, Op::AssignFrom,
                 &ct::ListaPontosHistorico::StaticClass, 0, "Cannot assign a ListaPontosHistorico to a ListaPosicoes"},
        ListCase{"TrackListsTheOtherWay", &ct::ListaPontosHistorico::StaticClass, Op::AssignFrom,
                 &ct::ListaPosicoes::StaticClass, 0, "Cannot assign a ListaPosicoes to a ListaPontosHistorico"},
        ListCase{"ThePositionListCopiesItsOwnClass", &ct::ListaAVLSPosicao::StaticClass, Op::AssignFrom,
                 &ct::ListaAVLSPosicao::StaticClass},
        ListCase{"ADerivedElementsListIsNotADerivedList", &ct::ListaVeiculosEstatistico::StaticClass,
                 Op::AssignFrom, &ct::ListaVeiculosEstatisticoParcial::StaticClass, 0,
                 "Cannot assign a ListaVeiculosEstatisticoParcial to a ListaVeiculosEstatistico"},
        ListCase{"TrackingListsAreUnrelated", &ct::ListaRastreamentoVeiculo::StaticClass, Op::AssignFrom,
                 &ct::ListaRastreamentoCompleto::StaticClass, 0,
                 "Cannot assign a ListaRastreamentoCompleto to a ListaRastreamentoVeiculo"},
        ListCase{"TextListsAreNotOneClass", &ct::ListaArquivos::StaticClass, Op::AssignFrom,
                 &ct::ListaDiretorios::StaticClass, 0, "Cannot assign a ListaDiretorios to a ListaArquivos"},
        ListCase{"IntegerListsAreNotOneClass", &ct::ListaSetores::StaticClass, Op::AssignFrom,
                 &ct::ListaCodigo::StaticClass, 0, "Cannot assign a ListaCodigo to a ListaSetores"},
        ListCase{"ATextListCopiesEveryText", &ct::ListaArquivos::StaticClass, Op::AssignFrom,
                 &ct::ListaArquivos::StaticClass},
        ListCase{"AnIntegerListCopiesEveryValue", &ct::ListaCodigo::StaticClass, Op::AssignFrom,
                 &ct::ListaCodigo::StaticClass},
        ListCase{"EventListCreatesEvents", &ct::ListaEventos::StaticClass, Op::Resize, nullptr, 2, "TEvento"},
        ListCase{"AVLSEventListCreatesItsDerivedEvents", &ct::ListaEventosAVLS::StaticClass, Op::Resize, nullptr, 2,
                 "TEventoAVLS"},
        ListCase{"VehicleReportListCreatesVehicles", &ct::ListaRelVeiculos::StaticClass, Op::Resize, nullptr, 2,
                 "TVeiculos"},
        ListCase{"PeriodListCreatesPeriods", &ct::ListaVeiculosPeriodo::StaticClass, Op::Resize, nullptr, 2,
                 "TVeiculosPeriodo"},
        ListCase{"HistoryListCreatesHistories", &ct::ListaVeiculosHistorico::StaticClass, Op::Resize, nullptr, 2,
                 "TVeiculosHistorico"},
        ListCase{"PointListCreatesPoints", &ct::ListaPontos::StaticClass, Op::Resize, nullptr, 2, "TmplPonto"},
        ListCase{"RoutedListCreatesRoutedPoints", &ct::ListaPontosRoterizado::StaticClass, Op::Resize, nullptr, 2,
                 "TmplPontoRoterizado"},
        ListCase{"DistanceListCreatesDistances", &ct::ListaPontosDistancia::StaticClass, Op::Resize, nullptr, 2,
                 "TmplPontosDistancia"},
        ListCase{"StatisticsListCreatesCentralStatistics", &ct::ListaEstatisticos::StaticClass, Op::Resize, nullptr,
                 3, "TEstatistico"},
        ListCase{"PartialStatisticsListCreatesItsRecords", &ct::ListaVeiculosEstatisticoParcial::StaticClass,
                 Op::Resize, nullptr, 2, "TVeiculosEstatisticoParcial"},
        ListCase{"CompleteTrackingListCreatesItsRecords", &ct::ListaRastreamentoCompleto::StaticClass, Op::Resize,
                 nullptr, 2, "TRastreamentoCompleto"},
        ListCase{"CodeListHoldsZeros", &ct::ListaCodigo::StaticClass, Op::Resize, nullptr, 3, "0"},
        ListCase{"FileListHoldsEmptyTexts", &ct::ListaArquivos::StaticClass, Op::Resize, nullptr, 2, "''"},
        ListCase{"CodeListRefusesAnIndexAtItsCount", &ct::ListaCodigo::StaticClass, Op::Delete, nullptr, 3,
                 "Invalid index 3"},
        ListCase{"FileListRefusesAnIndexAtItsCount", &ct::ListaArquivos::StaticClass, Op::Delete, nullptr, 2,
                 "Invalid index 2"},
        ListCase{"RecordListRefusesAnIndexAtItsCount", &ct::TListaSetores::StaticClass, Op::Delete, nullptr, 1,
                 "Invalid index 1"}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(CentralListTest, AListOfPointsCopiesADerivedPointAsAPointOfItsOwnClass) {
  auto source = ct::ListaPontos::Create();
  source->Add();
  // A derived point in a list of plain points: adding it is allowed, but copying the list must not
  // carry the derived class over.
  auto routed = ct::TmplPontoRoterizado::Create();
  routed->SetChave(1);
  routed->SetCodigo(2);
  routed->SetTipo(ct::TipoPontoRoterizacao_Localidade);
  routed->SetLongitude(-46);
  routed->SetLatitude(-23);
  routed->SetEnviarMapLink(true);
  // Gives the routed point content beyond the fields compared below, so the copy starts from a
  // filled object.
  routed->GetListaVizinhos()->Add();
  // The list takes ownership and routed is empty afterwards, so all values have to be set before
  // this line.
  source->Add(std::move(routed));

  auto target = ct::ListaPontos::Create();
  target->Assign(source.get());
  // The source holds the plain point at index 0 and the routed one at index 1.
  ASSERT_EQ(target->GetCount(), 2);
  const ct::TmplPonto* point = target->GetItems(1);
  // A routed point could also be reached through this pointer type, so only comparing the class
  // descriptions proves that the copy is exactly a TmplPonto.
  EXPECT_EQ(&point->GetClass(), &ct::TmplPonto::StaticClass());
  EXPECT_EQ(point->Chave(), 1);
  EXPECT_EQ(point->Codigo(), 2);
  EXPECT_EQ(point->Tipo(), ct::TipoPontoRoterizacao_Localidade);
  EXPECT_EQ(point->Longitude(), -46);
  EXPECT_EQ(point->Latitude(), -23);
}

// The plain lists and the element classes, as the lists' classes tell them.
TEST(CentralListTest, PlainListsHoldValuesAndListsAreUnrelatedClasses) {
  for (c::ClassInfoGetter cls : {&ct::ListaCodigo::StaticClass, &ct::ListaArquivos::StaticClass,
                                 &ct::ListaRelRegioes::StaticClass, &ct::ListaString::StaticClass}) {
    auto list = NewList(cls);
    // Elements that are plain values have no class, so there is nothing to create records from.
    EXPECT_EQ(list->GetItemClass(), nullptr) << cls().Name();
    // The size is 4 for texts as well as integers, so it says nothing about a text's length.
    EXPECT_EQ(list->GetItemSize(), 4) << cls().Name();
    Fill(*list);
    // The search goes by a named property, which plain values do not have. ListaCodigo does hold
    // the value 1 after Fill, and the answer is still -1.
    EXPECT_EQ(list->GetIndex("Codigo", norvex::Variant(1)), -1) << cls().Name();
  }
  EXPECT_EQ(ct::ListaString::StaticClass().ItemType()->kind, c::ItemKind::Text);
  EXPECT_EQ(ct::ListaEmpresas::StaticClass().ItemType()->kind, c::ItemKind::Integer);
  // The element class is the derived one, in line with the resize case that creates TEventoAVLS
  // objects.
  EXPECT_EQ(ct::ListaEventosAVLS::StaticClass().ItemClass(), &ct::TEventoAVLS::StaticClass());
  EXPECT_EQ(ct::ListaEstatisticos::StaticClass().ItemClass(), &ct::TEstatistico::StaticClass());
  EXPECT_EQ(ct::ListaEstatisticos::StaticClass().ItemType()->name, "TEstatistico");
  // A list of records reports the same element size as the plain lists above.
  EXPECT_EQ(ct::TListaSetores::StaticClass().ItemSize(), 4);
  for (c::ClassInfoGetter cls : {&ct::ListaVeiculosEstatisticoParcial::StaticClass,
                                 &ct::ListaRastreamentoCompleto::StaticClass, &ct::ListaPosicoesAVL::StaticClass}) {
    // Each list descends directly from TROArray in the class descriptions and not from another
    // list, even where its element class is derived from the other's. This is why such lists
    // cannot be assigned to each other.
    EXPECT_EQ(cls().Parent(), &c::TROArray::StaticClass()) << cls().Name();
  }
}

}  // namespace
