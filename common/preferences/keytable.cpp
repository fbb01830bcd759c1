// The built-in key table: the share level of every preference whose level is
// fixed rather than taken from the default share level.
//
// Rows run level by level (0, 1, 3) and, within a level, category by category.
// Three level-0 names of "Preferences" sit among that category's level-1 rows;
// each pair occurs once, so the order does not change the resulting map.
//
// The rows are turned into their lookup form at compile time: one constant
// in read-only data, holding no pointers, so that loading the library
// relocates nothing of it and no store builds it at run time. It holds the
// keys as UTF-16 text, the rows in the order of the store's Compare (so that
// the key-to-level map is filled with hinted inserts at its end), each
// string's hash_nocase, and an open-addressing table of the pairs.

#include <algorithm>
#include <array>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "common/preferences/keyindex_internal.h"
#include "common/preferences/keytable_internal.h"
#include "common/utils/ustring_hash_internal.h"

namespace tarnel::prefs {
namespace {

// Supplies the fixed share level of known category and name pairs in three forms: one lookup, a
// filled map and a full list. BuildTable turns the rows into the constant kTable, and the run-time
// functions read only that constant, so they share no state that changes. FindBuiltinLevel tests a
// category bit and then probes the slots, FillBuiltinLevels walks the sorted rows, and
// GetCategoryNamePrefsData walks them back in written order. The first two leave out levels that
// IsBuiltinLevelKept rejects; the list holds every row. Sorting, hashing and text comparison must
// all ignore letter case in the same way.
struct KeyRow {
  // A backslash inside a category is plain text here: "Preferences\\Graphics" is one flat category
  // of 20 characters, unrelated to "Preferences" in the sort, the hashes and the lookup.
  const char* category;
  // Names are unique only together with their category: "Expand" stands under many dialogs. Two
  // names of one category that differ in letter case alone count as the same pair, and BuildTable
  // rejects them.
  const char* name;
  // A level that IsBuiltinLevelKept rejects does not remove the row: it keeps its text, its sorted
  // place and its entry in the full list, but gets no slot and no category bit.
  EShareLevel level;
};

// clang-format off
constexpr KeyRow kKeyRows[] = {
    {"Application", "CID", kThisComputerOnly},
    {"Application", "RunCounterFW", kThisComputerOnly},
    {"Bugsplat", "Enabled", kThisComputerOnly},
    {"CameraDlg", "curPage", kThisComputerOnly},
    {"CameraDlg", "cx", kThisComputerOnly},
    {"CameraDlg", "cy", kThisComputerOnly},
    {"CameraDlg", "x", kThisComputerOnly},
    {"CameraDlg", "y", kThisComputerOnly},
    {"CameraDlg", "Expand", kThisComputerOnly},
    {"CameraDlg", "Minimized", kThisComputerOnly},
    {"CameraDlg", "show", kThisComputerOnly},
    {"CameraDlg", "sticky", kThisComputerOnly},
    {"ChooseColorDlg", "curPage", kThisComputerOnly},
    {"ChooseColorDlg", "cx", kThisComputerOnly},
    {"ChooseColorDlg", "cy", kThisComputerOnly},
    {"ChooseColorDlg", "x", kThisComputerOnly},
    {"ChooseColorDlg", "y", kThisComputerOnly},
    {"ChooseColorDlg", "Expand", kThisComputerOnly},
    {"ChooseColorDlg", "Minimized", kThisComputerOnly},
    {"ChooseColorDlg", "show", kThisComputerOnly},
    {"ChooseColorDlg", "sticky", kThisComputerOnly},
    {"Common", "AcceptedTerms", kThisComputerOnly},
    {"ComponentCreateDlg", "curPage", kThisComputerOnly},
    {"ComponentCreateDlg", "cx", kThisComputerOnly},
    {"ComponentCreateDlg", "cy", kThisComputerOnly},
    {"ComponentCreateDlg", "x", kThisComputerOnly},
    {"ComponentCreateDlg", "y", kThisComputerOnly},
    {"ComponentCreateDlg", "Expand", kThisComputerOnly},
    {"ComponentCreateDlg", "Minimized", kThisComputerOnly},
    {"ComponentCreateDlg", "Replace", kThisComputerOnly},
    {"ComponentCreateDlg", "show", kThisComputerOnly},
    {"ComponentCreateDlg", "sticky", kThisComputerOnly},
    {"File Locations", "Classifications", kThisComputerOnly},
    {"File Locations", "ComponentBrowser", kThisComputerOnly},
    {"File Locations", "ComponentBrowser1", kThisComputerOnly},
    {"File Locations", "ComponentBrowser2", kThisComputerOnly},
    {"File Locations", "Components", kThisComputerOnly},
    {"File Locations", "Images", kThisComputerOnly},
    {"File Locations", "ImportExport", kThisComputerOnly},
    {"File Locations", "Materials", kThisComputerOnly},
    {"File Locations", "MaterialsBrowser", kThisComputerOnly},
    {"File Locations", "MaterialsBrowser2", kThisComputerOnly},
    {"File Locations", "Models", kThisComputerOnly},
    {"File Locations", "Styles", kThisComputerOnly},
    {"File Locations", "StylesBrowser", kThisComputerOnly},
    {"File Locations", "StylesBrowser2", kThisComputerOnly},
    {"File Locations", "Templates", kThisComputerOnly},
    {"File Locations", "Textures", kThisComputerOnly},
    {"GlInitInformationDlg", "show", kThisComputerOnly},
    {"LibraryManagerDlg", "curPage", kThisComputerOnly},
    {"LibraryManagerDlg", "cx", kThisComputerOnly},
    {"LibraryManagerDlg", "cy", kThisComputerOnly},
    {"LibraryManagerDlg", "x", kThisComputerOnly},
    {"LibraryManagerDlg", "y", kThisComputerOnly},
    {"LibraryManagerDlg", "Expand", kThisComputerOnly},
    {"LibraryManagerDlg", "Minimized", kThisComputerOnly},
    {"LibraryManagerDlg", "show", kThisComputerOnly},
    {"LibraryManagerDlg", "sticky", kThisComputerOnly},
    {"MainFrame", "ResetImages", kThisComputerOnly},
    {"ModalEditMaterialDlg", "show", kThisComputerOnly},
    {"ModalEditMaterialDlg", "sticky", kThisComputerOnly},
    {"ModalEditMaterialDlg", "x", kThisComputerOnly},
    {"ModalEditMaterialDlg", "y", kThisComputerOnly},
    {"ModelInfoDlg", "curPage", kThisComputerOnly},
    {"ModelInfoDlg", "cx", kThisComputerOnly},
    {"ModelInfoDlg", "cy", kThisComputerOnly},
    {"ModelInfoDlg", "x", kThisComputerOnly},
    {"ModelInfoDlg", "y", kThisComputerOnly},
    {"ModelInfoDlg", "Expand", kThisComputerOnly},
    {"ModelInfoDlg", "Minimized", kThisComputerOnly},
    {"ModelInfoDlg", "show", kThisComputerOnly},
    {"ModelInfoDlg", "sticky", kThisComputerOnly},
    {"OrderedSet", "DetectEraseInIterator", kThisComputerOnly},
    {"Preferences", "AAMethod", kThisComputerOnly},
    {"Preferences", "Debug", kThisComputerOnly},
    {"Preferences", "ExportInitialDirectory", kThisComputerOnly},
    {"Preferences", "FaceShadowsDrawingMethod", kThisComputerOnly},
    {"Preferences", "ImportInitialDirectory", kThisComputerOnly},
    {"Preferences", "ItemBufferMaxSize", kThisComputerOnly},
    {"Preferences", "LastUpdateCheck", kThisComputerOnly},
    {"Preferences", "MaxContextSize", kThisComputerOnly},
    {"Preferences", "NewModelCount", kThisComputerOnly},
    {"Preferences", "OnlineTestURL", kThisComputerOnly},
    {"Preferences", "SignInPort", kThisComputerOnly},
    {"Preferences", "UseFastFeedback", kThisComputerOnly},
    {"Preferences", "ValidateGraphicsCardPrefs", kThisComputerOnly},
    {"Preferences", "UseNewRenderer", kThisComputerOnly},
    {"Preferences", "WheelStyle", kThisComputerOnly},
    {"Preferences", "WorkaroundFBOTextureBackingStore", kThisComputerOnly},
    {"Preferences", "WorkaroundMaxSampleCountWithFastFeedback", kThisComputerOnly},
    {"Preferences", "WorkaroundMaxSolidLineWidth", kThisComputerOnly},
    {"Preferences", "WorkaroundMaxStippledLineWidth", kThisComputerOnly},
    {"Preferences", "WorkaroundSupportsDisplayLists", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgDumpAllPixelFormats", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgDumpPixelFormatMatchingLogic", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgForcePixelFormatWithId", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMaxGLVersionMajor", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMaxGLVersionMinor", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMinGLVersionMajor", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMinGLVersionMinor", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgNoAcceleration", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgNoFBO", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgShaderCompilationFailed", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMinRedBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMinGreenBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMinBlueBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMaxRedBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMaxGreenBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMaxBlueBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMinColorBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMaxColorBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMinAlphaBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMaxAlphaBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMinDepthBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMaxDepthBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMinStencilBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMaxStencilBits", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMinSampleCount", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgMaxSampleCount", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgNoSwapCopySupport", kThisComputerOnly},
    {"Preferences\\Graphics", "CtxDbgLogAllInitializationCalls", kThisComputerOnly},
    {"PrefsPS", "curPage", kThisComputerOnly},
    {"PrefsPS", "cx", kThisComputerOnly},
    {"PrefsPS", "cy", kThisComputerOnly},
    {"PrefsPS", "x", kThisComputerOnly},
    {"PrefsPS", "y", kThisComputerOnly},
    {"PrefsPS", "Expand", kThisComputerOnly},
    {"PrefsPS", "Minimized", kThisComputerOnly},
    {"PrefsPS", "show", kThisComputerOnly},
    {"PrefsPS", "sticky", kThisComputerOnly},
    {"Ruby", "DisableRubyPlugins", kThisComputerOnly},
    {"Ruby", "RubyManager_DebugMode", kThisComputerOnly},
    {"RubyConsoleDlg", "curPage", kThisComputerOnly},
    {"RubyConsoleDlg", "cx", kThisComputerOnly},
    {"RubyConsoleDlg", "cy", kThisComputerOnly},
    {"RubyConsoleDlg", "x", kThisComputerOnly},
    {"RubyConsoleDlg", "y", kThisComputerOnly},
    {"RubyConsoleDlg", "Expand", kThisComputerOnly},
    {"RubyConsoleDlg", "Minimized", kThisComputerOnly},
    {"RubyConsoleDlg", "show", kThisComputerOnly},
    {"RubyConsoleDlg", "sticky", kThisComputerOnly},
    {"RubyWorkspace\\ToolbarsUser-Summary", "Bars", kThisComputerOnly},
    {"SaawLines", "Enable", kThisComputerOnly},
    {"ScreenImageCreate", "curPage", kThisComputerOnly},
    {"ScreenImageCreate", "x", kThisComputerOnly},
    {"ScreenImageCreate", "y", kThisComputerOnly},
    {"ScreenImageCreate", "Expand", kThisComputerOnly},
    {"ScreenImageCreate", "Minimized", kThisComputerOnly},
    {"SectionToolDlg", "x", kThisComputerOnly},
    {"SectionToolDlg", "y", kThisComputerOnly},
    {"SectionToolDlg", "Expand", kThisComputerOnly},
    {"SectionToolDlg", "Minimized", kThisComputerOnly},
    {"Textures", "DefaultMakeUniqueSize", kThisComputerOnly},
    {"Textures", "MaxGLSize", kThisComputerOnly},
    {"Textures", "MaxMakeUniqueSize", kThisComputerOnly},
    {"Textures", "MinMakeUniqueSize", kThisComputerOnly},
    {"Textures", "RoundDownIfAbove", kThisComputerOnly},
    {"ThreeDTextDlg", "cx", kThisComputerOnly},
    {"ThreeDTextDlg", "cy", kThisComputerOnly},
    {"ThreeDTextDlg", "x", kThisComputerOnly},
    {"ThreeDTextDlg", "y", kThisComputerOnly},
    {"ThreeDTextDlg", "Expand", kThisComputerOnly},
    {"ThreeDTextDlg", "Minimized", kThisComputerOnly},
    {"TPDT", "Data", kThisComputerOnly},
    {"UpdateService", "LastShown", kThisComputerOnly},
    {"UserLibrariesMaterialsBrowser", "count", kThisComputerOnly},
    {"UserLibrariesMaterialsBrowser", "Path0", kThisComputerOnly},
    {"UserLibrariesStylesBrowser", "count", kThisComputerOnly},
    {"UserLibrariesStylesBrowser", "Path0", kThisComputerOnly},
    {"ViewerSystemPrefs", "x", kThisComputerOnly},
    {"ViewerSystemPrefs", "y", kThisComputerOnly},
    {"WebCommonDialog ExtensionManager", "Left", kThisComputerOnly},
    {"WebCommonDialog ExtensionManager", "Top", kThisComputerOnly},
    {"WebCommonDialog ExtensionManager", "Width", kThisComputerOnly},
    {"WebCommonDialog ExtensionManager", "Height", kThisComputerOnly},
    {"WebCommonDialog ExtensionStore", "Left", kThisComputerOnly},
    {"WebCommonDialog ExtensionStore", "Top", kThisComputerOnly},
    {"WebCommonDialog ExtensionStore", "Width", kThisComputerOnly},
    {"WebCommonDialog ExtensionStore", "Height", kThisComputerOnly},
    {"WebCommonDialog_Generate Report", "Left", kThisComputerOnly},
    {"WebCommonDialog_Generate Report", "Top", kThisComputerOnly},
    {"WebCommonDialog_Generate Report", "Width", kThisComputerOnly},
    {"WebCommonDialog_Generate Report", "Height", kThisComputerOnly},
    {"WebCommonDialog ModelHere", "Left", kThisComputerOnly},
    {"WebCommonDialog ModelHere", "Top", kThisComputerOnly},
    {"WebCommonDialog ModelHere", "Width", kThisComputerOnly},
    {"WebCommonDialog ModelHere", "Height", kThisComputerOnly},
    {"WebCommonDialog SignIn", "Left", kThisComputerOnly},
    {"WebCommonDialog SignIn", "Top", kThisComputerOnly},
    {"WebCommonDialog SignIn", "Width", kThisComputerOnly},
    {"WebCommonDialog SignIn", "Height", kThisComputerOnly},
    {"WebCommonDialog Sign_Out", "Left", kThisComputerOnly},
    {"WebCommonDialog Sign_Out", "Top", kThisComputerOnly},
    {"WebCommonDialog Sign_Out", "Width", kThisComputerOnly},
    {"WebCommonDialog Sign_Out", "Height", kThisComputerOnly},
    {"WebCommonDialog Storefold", "Left", kThisComputerOnly},
    {"WebCommonDialog Storefold", "Top", kThisComputerOnly},
    {"WebCommonDialog Storefold", "Width", kThisComputerOnly},
    {"WebCommonDialog Storefold", "Height", kThisComputerOnly},
    {"WelcomeDialog", "curPage", kThisComputerOnly},
    {"WelcomeDialog", "x", kThisComputerOnly},
    {"WelcomeDialog", "y", kThisComputerOnly},
    {"WelcomeDialog", "Expand", kThisComputerOnly},
    {"WelcomeDialog", "Minimized", kThisComputerOnly},
    {"WelcomeDialog", "ShowOnStartup", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Components", "Expand", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Components", "height", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Components", "Splitter", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Components", "TopHeight", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Components", "BottomHeight", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Entity Info", "Expand", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Entity Info", "ExpandIfHaveDetails", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Entity Info", "height", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Instructor", "Expand", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Instructor", "height", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Layers", "Expand", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Layers", "height", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\MatchPhoto", "Expand", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\MatchPhoto", "height", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Materials", "Expand", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Materials", "height", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Materials", "Splitter", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Materials", "TopHeight", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Materials", "BottomHeight", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Outliner", "Expand", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Outliner", "height", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Scenes", "Expand", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Scenes", "height", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Shadows", "Expand", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Shadows", "height", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Styles", "Expand", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Styles", "height", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Styles", "Splitter", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Styles", "TopHeight", kThisComputerOnly},
    {"Workspace\\Trays\\Dialogs\\Styles", "BottomHeight", kThisComputerOnly},
    {"Workspace\\Trays\\Default Tray", "previously_floated", kThisComputerOnly},
    {"3DS Exporter", "ExportCameras", kSharedForAllComputers},
    {"3DS Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
    {"3DS Exporter", "ExportEdges", kSharedForAllComputers},
    {"3DS Exporter", "ExportFaces", kSharedForAllComputers},
    {"3DS Exporter", "ExportGeometry", kSharedForAllComputers},
    {"3DS Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
    {"3DS Exporter", "ExportTextureMaps", kSharedForAllComputers},
    {"3DS Exporter", "ExportUnits", kSharedForAllComputers},
    {"3DS Exporter", "PreserveTextureCoords", kSharedForAllComputers},
    {"3DS Importer", "ImportMergeCoplanarFaces", kSharedForAllComputers},
    {"3DS Importer", "ImportUnits", kSharedForAllComputers},
    {"Acad Exporter", "ExportConstructionGeometry", kSharedForAllComputers},
    {"Acad Exporter", "ExportDimensions", kSharedForAllComputers},
    {"Acad Exporter", "ExportEdges", kSharedForAllComputers},
    {"Acad Exporter", "ExportFacesFlag", kSharedForAllComputers},
    {"Acad Exporter", "ExportText", kSharedForAllComputers},
    {"Acad Exporter", "ExportAcadVersion", kSharedForAllComputers},
    {"Acad HLR Exporter", "ExportAcadVersion", kSharedForAllComputers},
    {"Acad HLR Exporter", "AlwaysPrompt", kSharedForAllComputers},
    {"Acad HLR Exporter", "ExtensionAutomatic", kSharedForAllComputers},
    {"Acad HLR Exporter", "ExtensionLength", kSharedForAllComputers},
    {"Acad HLR Exporter", "FullScale", kSharedForAllComputers},
    {"Acad HLR Exporter", "Height", kSharedForAllComputers},
    {"Acad HLR Exporter", "InDrawing", kSharedForAllComputers},
    {"Acad HLR Exporter", "InModel", kSharedForAllComputers},
    {"Acad HLR Exporter", "OutputProfileLines", kSharedForAllComputers},
    {"Acad HLR Exporter", "OutputSectionLines", kSharedForAllComputers},
    {"Acad HLR Exporter", "ProfileAutomatic", kSharedForAllComputers},
    {"Acad HLR Exporter", "ProfileOnLayer", kSharedForAllComputers},
    {"Acad HLR Exporter", "ProfileType", kSharedForAllComputers},
    {"Acad HLR Exporter", "ProfileWidth", kSharedForAllComputers},
    {"Acad HLR Exporter", "ProjectionType", kSharedForAllComputers},
    {"Acad HLR Exporter", "SectionAutomatic", kSharedForAllComputers},
    {"Acad HLR Exporter", "SectionOnLayer", kSharedForAllComputers},
    {"Acad HLR Exporter", "ExportSectionLineType", kSharedForAllComputers},
    {"Acad HLR Exporter", "SectionWidth", kSharedForAllComputers},
    {"Acad HLR Exporter", "ShowExtensions", kSharedForAllComputers},
    {"Acad HLR Exporter", "Width", kSharedForAllComputers},
    {"Acad Section Exporter", "AlwaysPrompt", kSharedForAllComputers},
    {"Acad Section Exporter", "ExportAcadVersion", kSharedForAllComputers},
    {"Acad Section Exporter", "FullScale", kSharedForAllComputers},
    {"Acad Section Exporter", "Height", kSharedForAllComputers},
    {"Acad Section Exporter", "InDrawing", kSharedForAllComputers},
    {"Acad Section Exporter", "InModel", kSharedForAllComputers},
    {"Acad Section Exporter", "SectionAutomatic", kSharedForAllComputers},
    {"Acad Section Exporter", "SectionOnLayer", kSharedForAllComputers},
    {"Acad Section Exporter", "ExportSectionLineType", kSharedForAllComputers},
    {"Acad Section Exporter", "SectionWidth", kSharedForAllComputers},
    {"Acad Section Exporter", "ExportSectionType", kSharedForAllComputers},
    {"Acad Section Exporter", "Width", kSharedForAllComputers},
    {"AppGUID", "sendok", kSharedForAllComputers},
    {"Application", "LastSECopyVersion", kSharedForAllComputers},
    {"Classifier", "cx", kSharedForAllComputers},
    {"Classifier", "cy", kSharedForAllComputers},
    {"Dae Exporter", "ExportAuthorAttribution", kSharedForAllComputers},
    {"Dae Exporter", "ExportCameraLookat", kSharedForAllComputers},
    {"Dae Exporter", "ExportDoublePrecision", kSharedForAllComputers},
    {"Dae Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
    {"Dae Exporter", "ExportEdges", kSharedForAllComputers},
    {"Dae Exporter", "ExportHiddenGeometry", kSharedForAllComputers},
    {"Dae Exporter", "ExportPreserveHierarchies", kSharedForAllComputers},
    {"Dae Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
    {"Dae Exporter", "ExportTextureMaps", kSharedForAllComputers},
    {"Dae Exporter", "ExportTriangulatedFaces", kSharedForAllComputers},
    {"Dae Exporter", "ExportVertexNormals", kSharedForAllComputers},
    {"Dae Importer", "ImportMergeCoplanarFaces", kSharedForAllComputers},
    {"Dae Importer", "ImportValidateDAE", kSharedForAllComputers},
    {"Debug", "RubyApiIntermediateTransactions", kSharedForAllComputers},
    {"DEM Importer", "ImportGenerateTexture", kSharedForAllComputers},
    {"DEM Importer", "ImportMaxPoints", kSharedForAllComputers},
    {"DWG Importer", "ImportBreakEdges", kSharedForAllComputers},
    {"DWG Importer", "ImportMergeCoplanarFaces", kSharedForAllComputers},
    {"DWG Importer", "ImportOrientFaces", kSharedForAllComputers},
    {"DWG Importer", "ImportPreserveOrigin", kSharedForAllComputers},
    {"DWG Importer", "ImportUnits", kSharedForAllComputers},
    {"Edit Texture", "Erase Files", kSharedForAllComputers},
    {"Edit Texture", "Overwrite Files", kSharedForAllComputers},
    {"Edit Texture", "Save With Fwm", kSharedForAllComputers},
    {"ExportPrefOptions", "Accels", kSharedForAllComputers},
    {"ExportPrefOptions", "FileLocations", kSharedForAllComputers},
    {"Fbx Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
    {"Fbx Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
    {"Fbx Exporter", "ExportSeparateDisconnectedFaces", kSharedForAllComputers},
    {"Fbx Exporter", "ExportTextureMaps", kSharedForAllComputers},
    {"Fbx Exporter", "ExportTriangulatedFaces", kSharedForAllComputers},
    {"Fbx Exporter", "ExportUnits", kSharedForAllComputers},
    {"Fbx Exporter", "SwapYZ", kSharedForAllComputers},
    {"FollowMe", "EnableCurves", kSharedForAllComputers},
    {"HighDpiDebug", "DpiScaleFactor", kSharedForAllComputers},
    {"HLROptions", "alwaysPrompt", kSharedForAllComputers},
    {"ImportPrefOptions", "Accels", kSharedForAllComputers},
    {"ImportPrefOptions", "FileLocations", kSharedForAllComputers},
    {"Kmz Exporter", "ExportAuthorAttribution", kSharedForAllComputers},
    {"Kmz Exporter", "ExportHiddenGeometry", kSharedForAllComputers},
    {"Kmz Importer", "ImportMergeCoplanarFaces", kSharedForAllComputers},
    {"Kmz Importer", "ImportValidateKmz", kSharedForAllComputers},
    {"STL Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
    {"STL Exporter", "ExportFormat", kSharedForAllComputers},
    {"STL Exporter", "SwapYZ", kSharedForAllComputers},
    {"STL Exporter", "ExportUnits", kSharedForAllComputers},
    {"STL Importer", "ImportMergeCoplanarFaces", kSharedForAllComputers},
    {"STL Importer", "ImportPreserveOrigin", kSharedForAllComputers},
    {"STL Importer", "SwapYZ", kSharedForAllComputers},
    {"STL Importer", "ImportUnits", kSharedForAllComputers},
    {"LayerListCtrl", "NoPromptHideCurLayer", kSharedForAllComputers},
    {"LayerListCtrl", "SortAsc", kSharedForAllComputers},
    {"LayerListCtrl", "SortCol", kSharedForAllComputers},
    {"LODPreferences", "FullDetailRenderDelayMin", kSharedForAllComputers},
    {"LODPreferences", "FullDetailRenderDelayMax", kSharedForAllComputers},
    {"LODPreferences", "LODEnabled", kSharedForAllComputers},
    {"LODPreferences", "MaxDrawTime", kSharedForAllComputers},
    {"LODPreferences", "RequiredCameraLOD", kSharedForAllComputers},
    {"LODPreferences", "RequiredToolLOD", kSharedForAllComputers},
    {"Match Photo", "Grid", kSharedForAllComputers},
    {"Match Photo", "GridShowXY", kSharedForAllComputers},
    {"Match Photo", "GridShowXZ", kSharedForAllComputers},
    {"Match Photo", "GridShowYZ", kSharedForAllComputers},
    {"Match Photo", "GridStyle", kSharedForAllComputers},
    {"Match Photo", "GridXSpacing", kSharedForAllComputers},
    {"Match Photo", "GridYSpacing", kSharedForAllComputers},
    {"Match Photo", "GridZSpacing", kSharedForAllComputers},
    {"MatchPhotoPP", "SortAsc", kSharedForAllComputers},
    {"MatchPhotoPP", "SortCol", kSharedForAllComputers},
    {"Obj Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
    {"Obj Exporter", "ExportEdges", kSharedForAllComputers},
    {"Obj Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
    {"Obj Exporter", "ExportTextureMaps", kSharedForAllComputers},
    {"Obj Exporter", "ExportTriangulatedFaces", kSharedForAllComputers},
    {"Obj Exporter", "ExportUnits", kSharedForAllComputers},
    {"Obj Exporter", "SwapYZ", kSharedForAllComputers},
    {"PageOptions", "ShowTransition", kSharedForAllComputers},
    {"PageOptions", "TransitionTime", kSharedForAllComputers},
    {"PositionTexture", "FixedPins", kSharedForAllComputers},
    {"PositionTexture", "IntialPinLoc", kSharedForAllComputers},
    {"PositionTexture", "InitialPins", kSharedForAllComputers},
    {"PREFS", "RubyManager_DebugMode", kSharedForAllComputers},
    {"PREFS", "RubyManager_DisablePlugins", kSharedForAllComputers},
    {"Preferences", "AllowPreselectPushPull", kSharedForAllComputers},
    {"Preferences", "AutoDrawingPlane", kSharedForAllComputers},
    {"Preferences", "AutoSave", kSharedForAllComputers},
    {"Preferences", "AutoSaveFreq", kSharedForAllComputers},
    {"Preferences", "AviExportAntiAlias", kSharedForAllComputers},
    {"Preferences", "AviExportHeight", kSharedForAllComputers},
    {"Preferences", "AviExportWidth", kSharedForAllComputers},
    {"Preferences", "AviExportLineScale", kSharedForAllComputers},
    {"Preferences", "AviExportAR", kSharedForAllComputers},
    {"Preferences", "AviExportFPS", kSharedForAllComputers},
    {"Preferences", "AviExportLockAR", kSharedForAllComputers},
    {"Preferences", "AviExportLoop", kSharedForAllComputers},
    {"Preferences", "AviExportPlay", kSharedForAllComputers},
    {"Preferences", "AviExportPrompt", kSharedForAllComputers},
    {"Preferences", "BrowserHome", kThisComputerOnly},
    {"Preferences", "BrowserView", kSharedForAllComputers},
    {"Preferences", "CheckForUpdates", kSharedForAllComputers},
    {"Preferences", "CcwLassoPerformsCrossingSelection", kSharedForAllComputers},
    {"Preferences", "ClickStyle", kSharedForAllComputers},
    {"Preferences", "ContinueLineMode", kSharedForAllComputers},
    {"Preferences", "ColorType", kSharedForAllComputers},
    {"Preferences", "ColorizeType", kSharedForAllComputers},
    {"Preferences", "ColorParallelPerpendicular_RGB", kSharedForAllComputers},
    {"Preferences", "ColorTangent_RGB", kSharedForAllComputers},
    {"Preferences", "ColorX_RGB", kSharedForAllComputers},
    {"Preferences", "ColorY_RGB", kSharedForAllComputers},
    {"Preferences", "ColorZ_RGB", kSharedForAllComputers},
    {"Preferences", "ComponentBrowser1Image", kSharedForAllComputers},
    {"Preferences", "CompViewView", kSharedForAllComputers},
    {"Preferences", "DisplayCrosshairs", kSharedForAllComputers},
    {"Preferences", "DisplayTabs", kSharedForAllComputers},
    {"Preferences", "EnableCheckValidity", kSharedForAllComputers},
    {"Preferences", "EnableTransactionCV", kSharedForAllComputers},
    {"Preferences", "Export2DDefaultId", kSharedForAllComputers},
    {"Preferences", "Export3DDefaultId", kSharedForAllComputers},
    {"Preferences", "ExportConstrLines", kSharedForAllComputers},
    {"Preferences", "ExportEdges", kSharedForAllComputers},
    {"Preferences", "ExportFaces", kSharedForAllComputers},
    {"Preferences", "ExportRasterFormat", kSharedForAllComputers},
    {"Preferences", "ExportToolTips", kSharedForAllComputers},
    {"Preferences", "ExportAnimationFilterId", kSharedForAllComputers},
    {"Preferences", "FlipCursors", kThisComputerOnly},
    {"Preferences", "HelpContentDiagnostics", kSharedForAllComputers},
    {"Preferences", "HLRItemBufferMaxSize", kThisComputerOnly},
    {"Preferences", "HLRToleranceMultiplier", kSharedForAllComputers},
    {"Preferences", "ImageExportHeight", kSharedForAllComputers},
    {"Preferences", "ImageExportWidth", kSharedForAllComputers},
    {"Preferences", "ImageExportUseAA", kSharedForAllComputers},
    {"Preferences", "ImageExportUseVPSize", kSharedForAllComputers},
    {"Preferences", "ImageExportUseTransparentBG", kSharedForAllComputers},
    {"Preferences", "ImageExportLineScale", kSharedForAllComputers},
    {"Preferences", "ImportDefaultId", kSharedForAllComputers},
    {"Preferences", "ImportImageAsType", kSharedForAllComputers},
    {"Preferences", "IntersectEdges", kSharedForAllComputers},
    {"Preferences", "ItemBufferCheckPad", kSharedForAllComputers},
    {"Preferences", "ItemBufferReductionTarget", kSharedForAllComputers},
    {"Preferences", "ItemBufferTestInterval", kSharedForAllComputers},
    {"Preferences", "ItemBufferTestIntervalSlow", kSharedForAllComputers},
    {"Preferences", "JpgExportQuality", kSharedForAllComputers},
    {"Preferences", "MaterialsBrowserImage", kSharedForAllComputers},
    {"Preferences", "MaterialsBrowserView", kSharedForAllComputers},
    {"Preferences", "MaterialColorType", kSharedForAllComputers},
    {"Preferences", "MinFeatureCullingSizeInPixels", kSharedForAllComputers},
    {"Preferences", "NotifyAfterFix", kSharedForAllComputers},
    {"Preferences", "PlayIFDSound", kSharedForAllComputers},
    {"Preferences", "PreviewColorize", kSharedForAllComputers},
    {"Preferences", "RubyMode", kSharedForAllComputers},
    {"Preferences", "SaveBackup", kSharedForAllComputers},
    {"Preferences", "SceneBrowserImage", kSharedForAllComputers},
    {"Preferences", "SceneBrowserView", kSharedForAllComputers},
    {"Preferences", "ShowClassifierWarning", kSharedForAllComputers},
    {"Preferences", "ShowGeoReferenceWarning", kSharedForAllComputers},
    {"Preferences", "ShowInferenceTips", kSharedForAllComputers},
    {"Preferences", "ShowPids", kSharedForAllComputers},
    {"Preferences", "ShowSectionToolDlg", kSharedForAllComputers},
    {"Preferences", "ShowStylesWarning", kSharedForAllComputers},
    {"Preferences", "StylesBrowserImage", kSharedForAllComputers},
    {"Preferences", "StylesBrowserView", kSharedForAllComputers},
    {"Preferences", "SwapOrbitAndDolly", kSharedForAllComputers},
    {"Preferences", "UpdateDefaultOn", kSharedForAllComputers},
    {"Preferences", "UpdateDefaultColorOn", kSharedForAllComputers},
    {"Preferences", "UseNewComponentHighlight", kSharedForAllComputers},
    {"Preferences", "VCBShowTypedInputBackground", kSharedForAllComputers},
    {"Preferences", "VCBTimoutSeconds", kSharedForAllComputers},
    {"QA", "FW6StatusBarHeight", kSharedForAllComputers},
    {"SlideshowOptions", "LoopSlideshow", kSharedForAllComputers},
    {"SlideshowOptions", "SlideTime", kSharedForAllComputers},
    {"StyleEditTab", "curPage", kSharedForAllComputers},
    {"ThreeDText", "FaceName", kSharedForAllComputers},
    {"ThreeDText", "Bold", kSharedForAllComputers},
    {"ThreeDText", "Italic", kSharedForAllComputers},
    {"ThreeDText", "Height", kSharedForAllComputers},
    {"ThreeDText", "Align", kSharedForAllComputers},
    {"ThreeDText", "Filled", kSharedForAllComputers},
    {"ThreeDText", "Extruded", kSharedForAllComputers},
    {"ThreeDText", "Extrusion", kSharedForAllComputers},
    {"Tools", "CameraContextMenu", kSharedForAllComputers},
    {"Tools", "FovDisplayMode", kSharedForAllComputers},
    {"VersionDlg", "Suppress", kSharedForAllComputers},
    {"VRML Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
    {"VRML Exporter", "ExportCameras", kSharedForAllComputers},
    {"VRML Exporter", "ExportUseVRMLOrientation", kSharedForAllComputers},
    {"VRML Exporter", "ExportEdges", kSharedForAllComputers},
    {"VRML Exporter", "ExportTextureMaps", kSharedForAllComputers},
    {"VRML Exporter", "ExportAllowMirroredComponents", kSharedForAllComputers},
    {"VRML Exporter", "ExportMaterialOverrides", kSharedForAllComputers},
    {"Xsi Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
    {"Xsi Exporter", "ExportTriangulatedFaces", kSharedForAllComputers},
    {"Xsi Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
    {"Xsi Exporter", "ExportEdges", kSharedForAllComputers},
    {"Xsi Exporter", "ExportTextureMaps", kSharedForAllComputers},
    {"Xsi Exporter", "SwapYZ", kSharedForAllComputers},
    {"Xsi Exporter", "ExportUnits", kSharedForAllComputers},
    {"AutoSave", "AutoSaveFile", kMacOnly},
    {"EPSOptions", "alwaysPrompt", kMacOnly},
    {"EPSOptions", "drawingLength", kMacOnly},
    {"EPSOptions", "drawingUnits", kMacOnly},
    {"EPSOptions", "extensionLength", kMacOnly},
    {"EPSOptions", "extensionUnits", kMacOnly},
    {"EPSOptions", "heightUnits", kMacOnly},
    {"EPSOptions", "imageHeight", kMacOnly},
    {"EPSOptions", "imageWidth", kMacOnly},
    {"EPSOptions", "lineWeight", kMacOnly},
    {"EPSOptions", "matchScreenExtensions", kMacOnly},
    {"EPSOptions", "matchScreenProfiles", kMacOnly},
    {"EPSOptions", "matchScreenSection", kMacOnly},
    {"EPSOptions", "modelUnits", kMacOnly},
    {"EPSOptions", "outputEdgeExtensions", kMacOnly},
    {"EPSOptions", "outputProfileLines", kMacOnly},
    {"EPSOptions", "outputSectionLines", kMacOnly},
    {"EPSOptions", "profileWidth", kMacOnly},
    {"EPSOptions", "sectionWidth", kMacOnly},
    {"EPSOptions", "unitScale", kMacOnly},
    {"EPSOptions", "widthUnits", kMacOnly},
    {"EPSOptions", "modelLength", kMacOnly},
    {"EPSOptions", "windowHeight", kMacOnly},
    {"FileStats", "ShowSubComps", kMacOnly},
    {"FileStats", "ShowGeometry", kMacOnly},
    {"VelmorToolPalette", "Formwell.Visible", kMacOnly},
    {"OSVersionWarnDlg", "LastOSVersionWarn", kMacOnly},
    {"PDFOptions", "alwaysPrompt", kMacOnly},
    {"PDFOptions", "drawingLength", kMacOnly},
    {"PDFOptions", "drawingUnits", kMacOnly},
    {"PDFOptions", "extensionLength", kMacOnly},
    {"PDFOptions", "extensionUnits", kMacOnly},
    {"PDFOptions", "heightUnits", kMacOnly},
    {"PDFOptions", "imageHeight", kMacOnly},
    {"PDFOptions", "imageWidth", kMacOnly},
    {"PDFOptions", "lineWeight", kMacOnly},
    {"PDFOptions", "lineWidthUnits", kMacOnly},
    {"PDFOptions", "mapFonts", kMacOnly},
    {"PDFOptions", "matchScreenExtensions", kMacOnly},
    {"PDFOptions", "matchScreenProfiles", kMacOnly},
    {"PDFOptions", "matchScreenSection", kMacOnly},
    {"PDFOptions", "modelLength", kMacOnly},
    {"PDFOptions", "modelUnits", kMacOnly},
    {"PDFOptions", "outputEdgeExtensions", kMacOnly},
    {"PDFOptions", "outputProfileLines", kMacOnly},
    {"PDFOptions", "outputSectionLines", kMacOnly},
    {"PDFOptions", "profileWidth", kMacOnly},
    {"PDFOptions", "sectionWidth", kMacOnly},
    {"PDFOptions", "unitScale", kMacOnly},
    {"PDFOptions", "widthUnits", kMacOnly},
    {"PDFOptions", "windowHeight", kMacOnly},
    {"Preferences", "DefaultTemplate18", kMacOnly},
    {"Preferences", "Image Editor", kMacOnly},
    {"PrintOptions", "drawingUnits", kMacOnly},
    {"PrintOptions", "hideObscuredText", kMacOnly},
    {"PrintOptions", "modelUnits", kMacOnly},
    {"PrintOptions", "widthUnits", kMacOnly},
    {"PrintOptions", "heightUnits", kMacOnly},
    {"PrintOptions", "pixelWidthDivisor", kMacOnly},
    {"PrintOptions", "PrintWidth", kMacOnly},
    {"PrintOptions", "PrintHeight", kMacOnly},
    {"PrintOptions", "ComputeSizeFromScale", kMacOnly},
    {"PrintOptions", "SizeInPrint", kMacOnly},
    {"PrintOptions", "SizeInModel", kMacOnly},
    {"PrintOptions", "VectorMode", kMacOnly},
    {"PrintOptions", "FitToPage", kMacOnly},
    {"PrintOptions", "NumberOfPages", kMacOnly},
    {"PrintOptions", "LineWeight", kMacOnly},
    {"PrintOptions", "PixelsPerInch", kMacOnly},
    {"PrintOptions", "SectionSlice", kMacOnly},
    {"PrintOptions", "ModelExtents", kMacOnly},
    {"PrintOptions", "PrintQuality", kMacOnly},
    {"PrintOptions", "ScaleAdjustment", kMacOnly},
    {"PrintOptions", "QualityAdjustment", kMacOnly},
    {"Settings", "Num_Shortcuts", kMacOnly},
    {"SolidModelToolbars", "Formwell.Visible", kMacOnly},
    {"ToolbarArcs", "lastSelectedItem", kMacOnly},
    {"ToolBarCustomize", "curPage", kMacOnly},
    {"ToolbarLines", "lastSelectedItem", kMacOnly},
    {"Toolbars", "Lensmark.Visible", kMacOnly},
    {"Toolbars", "Kinetra.Visible", kMacOnly},
    {"Toolbars", "Terrafold.Visible", kMacOnly},
    {"Toolbars", "Formwell.Visible", kMacOnly},
    {"ToolbarShapes", "lastSelectedItem", kMacOnly},
    {"CorvaneConnect", "log_to_console", kMacOnly},
    {"StorefoldToolPalette", "Formwell.Visible", kMacOnly},
};
// clang-format on

constexpr std::size_t kRowCount = std::size(kKeyRows);

// Counts up to the terminator, which is left out of the result: "CID" gives 3. The stored text has
// no terminators either, so these counts are the only record of where a key ends.
constexpr std::size_t Length(const char* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Exact comparison, letter case included, used to decide whether two rows can share one stored
// category. Two spellings of a category that differ in case would each get their own text, though
// CompareNocase would still sort them as equal.
constexpr bool SameText(const char* a, const char* b) {
  // Testing only `a` for its end is enough: if `b` ends first, its 0 differs from the character in
  // `a` and stops the loop.
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  // Both stand at their terminators only when the texts are equal. For "ab" and "abc" the loop
  // stops at 0 against 'c', which gives false.
  return *a == *b;
}

// The folding of Compare for the table's keys, which are ASCII (checked
// below).
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// Only the sign of the result counts, and it must order keys as the map's Compare does. Folding to
// lower case rather than upper case matters for the characters between 'Z' and 'a': in "SignIn"
// against "Sign_Out" the deciding pair is 'i' (105) and '_' (95), so the result is 10 and
// "Sign_Out" comes first. Folded to upper case, 'I' (73) would put "SignIn" first.
constexpr int CompareNocase(const char* a, const char* b) {
  // The loop leaves at the first folded difference or at the common end, so neither text is read
  // past its terminator.
  for (; *a != 0 && Lower(*a) == Lower(*b); ++a, ++b) {
  }
  // A text that is a prefix of the other sorts first: "MaterialsBrowser" against
  // "MaterialsBrowser2" ends at 0 - '2', which is -50.
  return Lower(*a) - Lower(*b);
}

// The first row whose category is the same text as row `row`'s: each category
// is stored once.
constexpr std::size_t FirstRowOfCategory(std::size_t row) {
  // The scan starts at the top of the table because rows of one category need not be neighbours:
  // "Preferences" has rows in several level groups, and all of them must find the same first row.
  // The cost grows with the square of the row count, and it is paid during constant evaluation.
  for (std::size_t i = 0; i < row; ++i) {
    if (SameText(kKeyRows[i].category, kKeyRows[row].category)) return i;
  }
  // No earlier row has this category, so the row is its own first. Callers test for exactly this
  // result to know when the category text has to be counted or stored.
  return row;
}

// Works out the exact size of Table::text, so it must count just what BuildTable appends: a
// category at its first row, a name at every row, no terminators. The rows "Application"/"CID" and
// "Application"/"RunCounterFW" need 11 + 3 + 12 = 26 units. If BuildTable appended more than this,
// the write past the array would stop the constant evaluation and with it the build.
constexpr std::size_t TextUnits() {
  std::size_t units = 0;
  for (std::size_t i = 0; i < kRowCount; ++i) {
    // The same test of first row against current row stands in BuildTable; changing the sharing
    // rule in one place means changing it in the other.
    if (FirstRowOfCategory(i) == i) units += Length(kKeyRows[i].category);
    units += Length(kKeyRows[i].name);
  }
  return units;
}

// Sparse, so that the probe of a key the table does not list, the common
// case, mostly ends at its first slot.
constexpr std::size_t kSlotBits = 11;
// With 11 bits this is 2048 slots. The count has to stay a power of two tied to kSlotBits, since
// Home picks a slot from the bit count while the probes wrap by the slot count.
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
// Fewer than 1024 rows keeps more than half of the slots empty, and the probe loops rely on that:
// an empty slot is the only way out of a search for an unlisted key. The second bound keeps r + 1
// within the 16 bits of a slot entry, and would matter if kSlotBits were raised a good deal.
static_assert(kRowCount < kSlots / 2 && kRowCount < 0xFFFF);

// Refers to everything by offset or index instead of by pointer. The initializers are needed as
// well as tidy: a slot must start at 0 to count as empty, and the category bits must start clear
// because BuildTable only sets bits.
struct Table {
  // All keys run together with nothing between them. The first rows give
  // "ApplicationCIDRunCounterFW", where "CID" is offset 11 with size 3, so an offset means nothing
  // without its size.
  std::array<char16_t, TextUnits()> text{};
  std::array<internal::BuiltinKey, kRowCount> rows{};  // in Compare order
  // The inverse of the sort, used to give the rows back as they are written above.
  // "Application"/"CID" is written first but sorts behind 51 other rows, so table_order[0] is 51.
  std::array<std::uint16_t, kRowCount> table_order{};  // index into rows, in table order
  // The shift by one leaves 0 free to mean empty, since 0 is also a valid row index: the first
  // sorted row, "3DS Exporter"/"ExportCameras", would be entered as 1 if its level is kept.
  std::array<std::uint16_t, kSlots> slots{};           // 1 + index into rows, 0 when empty
  // A filter of 512 bits. A clear bit proves that no kept row has the category; a set bit proves
  // nothing, since different categories may share one, so the slots still have to be probed.
  std::array<std::uint64_t, 8> category_bits{};        // internal::CategoryBit of each category
};

// The start slot for both filling and searching. Both must come through here with the same
// PairHash arguments, or a stored pair would be searched for along the wrong run of slots.
constexpr std::size_t Home(std::uint64_t pair_hash) {
  return internal::HomeSlot(pair_hash, kSlotBits);
}

// Runs in steps that depend on each other: the text is laid out first because the hashes are read
// from it, then the row numbers are sorted, then the sorted rows, their inverse order, the
// category bits and the slots are filled in one pass. A `throw` reached here is not a run-time
// exception: kTable is constexpr, so it makes the constant invalid and the build fails at that
// check.
constexpr Table BuildTable() {
  Table table;
  // The text: each category once, each name once per row.
  std::array<std::uint16_t, kRowCount> category_at{};
  // Both offset arrays are indexed by a row's written position, not its sorted one, so the later
  // pass has to read them through sorted[r].
  std::array<std::uint16_t, kRowCount> name_at{};
  std::size_t units = 0;
  // Copies one key to the end of the text and returns where it starts. It advances `units`, so the
  // order of the calls fixes the layout.
  auto append = [&](const char* s) {
    // The start is taken before the loop moves `units`. It is narrowed to 16 bits, so the whole
    // text has to stay below 65535 units; 0xFFFF itself must also stay unused, because
    // FillBuiltinLevels takes it for no category.
    const auto at = static_cast<std::uint16_t>(units);
    for (; *s != 0; ++s) {
      // Widening one char to one UTF-16 unit is right for ASCII alone, and Lower folds only A to
      // Z. The cast to unsigned is needed because plain char may be signed, in which case a byte
      // of 0x80 or above would be negative and pass the test.
      if (static_cast<unsigned char>(*s) >= 0x80) throw "the key table holds ASCII only";
      table.text[units++] = static_cast<char16_t>(*s);
    }
    return at;
  };
  // Goes through the rows as written, so that the first row of a category is always laid out
  // before the rows that share its text.
  for (std::size_t i = 0; i < kRowCount; ++i) {
    const std::size_t first = FirstRowOfCategory(i);
    // When the category is not new, `first` is smaller than `i`, so its offset is already set. The
    // third "Application" row, "LastSECopyVersion", stands far below the other two and still gets
    // offset 0.
    category_at[i] = first == i ? append(kKeyRows[i].category) : category_at[first];
    // Names are not shared between rows, even when equal: each "curPage" has its own copy.
    // TextUnits counts them the same way.
    name_at[i] = append(kKeyRows[i].name);
  }
  // The rows in Compare order: by category, then by name, letter case ignored.
  std::array<std::uint16_t, kRowCount> sorted{};
  // Sorts row numbers rather than rows, because the constant rows cannot be moved and the written
  // position is needed later to find the offsets and to build table_order.
  for (std::size_t i = 0; i < kRowCount; ++i) sorted[i] = static_cast<std::uint16_t>(i);
  // std::sort does not keep equal elements in order, which does no harm here: two rows that
  // compare equal are a repeated pair, and the next pass fails the build on them.
  std::sort(sorted.begin(), sorted.end(), [](std::uint16_t a, std::uint16_t b) {
    const int by_category = CompareNocase(kKeyRows[a].category, kKeyRows[b].category);
    // The name decides only within one category, so all rows of a category form one unbroken run,
    // whatever their level. FillBuiltinLevels needs that to open each category once.
    if (by_category != 0) return by_category < 0;
    return CompareNocase(kKeyRows[a].name, kKeyRows[b].name) < 0;
  });
  // Here `r` is the place in Compare order and sorted[r] the written position. Mixing the two
  // would still compile, but would pair keys with the wrong text or level.
  for (std::size_t r = 0; r < kRowCount; ++r) {
    const KeyRow& row = kKeyRows[sorted[r]];
    internal::BuiltinKey& key = table.rows[r];
    key.category = category_at[sorted[r]];
    // Sizes are kept in 8 bits, so a category or name may have at most 255 characters.
    key.category_size = static_cast<std::uint8_t>(Length(row.category));
    key.name = name_at[sorted[r]];
    key.name_size = static_cast<std::uint8_t>(Length(row.name));
    key.level = static_cast<std::uint8_t>(row.level);
    // Hashed from the stored UTF-16 text, not from the char literal, so it has the same input form
    // as a key at run time. FindBuiltinLevel compares it for equality with the hash that a
    // JsonCommon::Key carries, so both must come from the same case-blind hash.
    key.category_hash = utils::internal::HashNocase(&table.text[key.category], key.category_size);
    key.name_hash = utils::internal::HashNocase(&table.text[key.name], key.name_size);
    // Writes the inverse of the sort: where sorted[51] is 0, table_order[0] becomes 51. It is set
    // for every row, before the level test below can skip the rest of the loop.
    table.table_order[sorted[r]] = static_cast<std::uint16_t>(r);
    // Sorting has put equal pairs side by side, so a look at the previous row finds every repeat.
    // Letter case is ignored, and the test stands before the level filter, so a pair listed once
    // for this platform and once for another is refused too.
    if (r > 0 && CompareNocase(kKeyRows[sorted[r - 1]].category, row.category) == 0 &&
        CompareNocase(kKeyRows[sorted[r - 1]].name, row.name) == 0) {
      throw "the key table lists a pair twice";
    }
    // Only the levels this platform keeps come from the table; a row of
    // another platform's level leaves its key to the default level.
    if (!internal::IsBuiltinLevelKept(row.level)) continue;
    // Reached only for kept rows. A category whose rows are all left out gets no bit from them, so
    // its keys can be turned away without a probe.
    const std::uint64_t bit = internal::CategoryBit(key.category_hash);
    // The upper part of the number picks the word and the lower six bits the bit in it: 130 is bit
    // 2 of word 2. FindBuiltinLevel splits it the same way.
    table.category_bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
    // Linear probing: from its home slot a pair takes the first empty one, going from slot 2047
    // back to 0. The loop needs no other end, since the static_assert keeps slots free. A search
    // follows the same path, so the step here and in FindBuiltinLevel must stay alike.
    for (std::size_t slot = Home(internal::PairHash(key.category_hash, key.name_hash));;
         slot = (slot + 1) % kSlots) {
      if (table.slots[slot] == 0) {
        table.slots[slot] = static_cast<std::uint16_t>(r + 1);
        break;
      }
    }
  }
  return table;
}

// Being constexpr forces BuildTable to run during the build, and this is what turns its throws
// into build errors. Nothing writes to the table afterwards, so any number of threads may read it.
constexpr Table kTable = BuildTable();

// Returns a view into kTable, valid for the life of the program but not terminated: the unit after
// it belongs to the next key. `at` and `size` have to come from the same BuiltinKey.
std::u16string_view TextOf(std::uint16_t at, std::uint8_t size) {
  return std::u16string_view(&kTable.text[at], size);
}

// Whether `key` matches `text` without regard to letter case, as Compare
// sees them; a key is mostly spelled as the table spells it.
bool SameKeyText(const tarnel_ustring& key, std::u16string_view text) {
  const std::u16string& units = key.units();
  // Case is folded unit by unit, which never changes the length, so texts of different size cannot
  // match. The test must come first, because both steps below read text.size() units from each
  // side.
  if (units.size() != text.size()) return false;
  // Settles the usual spelling without folding anything; only a text that differs somewhere goes
  // on to the loop.
  if (internal::SameUnits(units.data(), text.data(), text.size())) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Units that are already equal skip the two FoldCase calls. For "CAMERADLG" against
    // "CameraDlg" only the letters spelled differently are folded.
    if (units[i] != text[i] && utils::FoldCase(units[i]) != utils::FoldCase(text[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Returns every row as written above, levels this platform does not keep included, so the result
// can list pairs for which FindBuiltinLevel gives kShareLevelNone. Each call builds a new vector
// with its own strings, which the caller owns.
std::vector<CategoryNamePrefsData> GetCategoryNamePrefsData() {
  std::vector<CategoryNamePrefsData> rows;
  rows.reserve(kRowCount);
  // Going through table_order instead of the rows undoes the sort: the first element is
  // "Application"/"CID", not the first key in Compare order.
  for (const std::uint16_t r : kTable.table_order) {
    const internal::BuiltinKey& key = kTable.rows[r];
    // The views are not terminated and point into the constant, so each is copied into a string of
    // exactly its size.
    rows.push_back({tarnel_ustring(std::u16string(TextOf(key.category, key.category_size))),
                    tarnel_ustring(std::u16string(TextOf(key.name, key.name_size))),
                    PrefsData{static_cast<EShareLevel>(key.level)}});
  }
  return rows;
}

namespace internal {

// Returns the fixed level of a pair, or kShareLevelNone when the table does not list it or lists
// it with a level this platform does not keep; the two cases look the same to the caller. Letter
// case does not matter: "cameradlg"/"CX" finds the row "CameraDlg"/"cx". The key's two hashes must
// belong to its present texts, since a stale hash would miss a listed pair.
EShareLevel FindBuiltinLevel(const JsonCommon::Key& key) {
  // Most keys lie in categories the table does not name: a bit per category
  // hash, in one cache line, turns them away before the probe.
  const std::uint64_t bit = CategoryBit(key.category_hash);
  // This can turn away only unlisted categories, because BuildTable set the bit of every kept one
  // with the same function. An unlisted category that shares a bit with a listed one goes on to
  // the probe and fails there.
  if ((kTable.category_bits[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) {
    return kShareLevelNone;
  }
  // The category comes first and the name second, as in BuildTable; both places must pass them in
  // the same order to reach the same home slot.
  const std::uint64_t pair_hash = PairHash(key.category_hash, key.name_hash);
  // Follows the path on which BuildTable placed the pair. The table always has empty slots, so the
  // loop ends for any key.
  for (std::size_t slot = Home(pair_hash);; slot = (slot + 1) % kSlots) {
    const std::uint16_t entry = kTable.slots[slot];
    // Entries are never removed, so an empty slot proves the pair absent: BuildTable would have
    // put it here or earlier.
    if (entry == 0) return kShareLevelNone;
    // Takes back the one added when the slot was filled; entry 1 is rows[0]. The test for 0 above
    // has to come first, or the index would wrap below zero.
    const BuiltinKey& row = kTable.rows[entry - 1];
    // The stored hashes reject most neighbours in the run without touching any text. Equal hashes
    // do not prove equal keys, so both texts are still compared before the level is returned.
    if (row.category_hash == key.category_hash && row.name_hash == key.name_hash &&
        SameKeyText(key.name, TextOf(row.name, row.name_size)) &&
        SameKeyText(key.category, TextOf(row.category, row.category_size))) {
      return static_cast<EShareLevel>(row.level);
    }
  }
}

// Replaces the content of `map` with the kept rows as category, then name, then level. Anything
// the map held before is lost, so later additions must be made after this call.
void FillBuiltinLevels(JsonCommon::LevelDataMap& map) {
  map.clear();
  // The rows come in the map's order: every insert is at the end.
  auto category = map.end();
  // No category starts at this offset, so the first kept row always differs from it and opens a
  // category before `category` is dereferenced.
  std::uint16_t category_at = 0xFFFF;
  for (const BuiltinKey& row : kTable.rows) {
    // Skipped before the category is opened, so a category with no kept row does not appear in the
    // map as an empty entry.
    if (!IsBuiltinLevelKept(static_cast<EShareLevel>(row.level))) continue;
    // Comparing offsets stands in for comparing text: rows of one category share a single stored
    // copy, and the sort has put them in one run. The "Preferences" rows of all kept levels thus
    // land under one entry.
    if (row.category != category_at) {
      category_at = row.category;
      // Piecewise construction builds the key from the text and the inner map empty, in place. The
      // returned iterator is kept for the following rows of the same category.
      category = map.emplace_hint(
          map.end(), std::piecewise_construct,
          std::forward_as_tuple(std::u16string(TextOf(row.category, row.category_size))),
          std::forward_as_tuple());
    }
    // A reference, not a copy: the names have to go into the map held by `category`.
    auto& names = category->second;
    // Within a category the rows run by name, so the end of the inner map is the right hint here
    // as well. BuildTable has refused repeated pairs, so no insert meets an existing name.
    names.emplace_hint(names.end(), std::piecewise_construct,
                       std::forward_as_tuple(std::u16string(TextOf(row.name, row.name_size))),
                       std::forward_as_tuple(PrefsData{static_cast<EShareLevel>(row.level)}));
  }
}

}  // namespace internal
}  // namespace tarnel::prefs
