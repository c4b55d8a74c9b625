// The numbered primitive table and the accessor depth of each primitive.
// The table is the contract between the image and the VM: its numbering never
// changes. Twin tables: primitiveAccessorDepthTable below (same numbering) and
// the JIT's primitive descriptors. An entry is null where the table has no
// primitive, or where the primitive's area is missing from this build (named
// beside the entry): its methods then run their bytecodes.
#include "vm/prims/primitive_table.h"

#include "vm/prims/primitives.h"

namespace {
// A quick primitive is entered under its own number (256..519).
inline PrimitiveFunction quick(int n) { return reinterpret_cast<PrimitiveFunction>(n); }
}  // namespace

extern "C" PrimitiveFunction const primitiveTable[PrimitiveTableSize] = {
    /*       0 */ nullptr,
    /*       1 */ primitiveAdd,
    /*       2 */ primitiveSubtract,
    /*       3 */ primitiveLessThan,
    /*       4 */ primitiveGreaterThan,
    /*       5 */ primitiveLessOrEqual,
    /*       6 */ primitiveGreaterOrEqual,
    /*       7 */ primitiveEqual,
    /*       8 */ primitiveNotEqual,
    /*       9 */ primitiveMultiply,
    /*      10 */ primitiveDivide,
    /*      11 */ primitiveMod,
    /*      12 */ primitiveDiv,
    /*      13 */ primitiveQuo,
    /*      14 */ primitiveBitAnd,
    /*      15 */ primitiveBitOr,
    /*      16 */ primitiveBitXor,
    /*      17 */ primitiveBitShift,
    /*      18 */ primitiveMakePoint,
    /*      19 */ nullptr,
    /*      20 */ primitiveRemLargeIntegers,
    /*      21 */ primitiveAddLargeIntegers,
    /*      22 */ primitiveSubtractLargeIntegers,
    /*      23 */ primitiveLessThanLargeIntegers,
    /*      24 */ primitiveGreaterThanLargeIntegers,
    /*      25 */ primitiveLessOrEqualLargeIntegers,
    /*      26 */ primitiveGreaterOrEqualLargeIntegers,
    /*      27 */ primitiveEqualLargeIntegers,
    /*      28 */ primitiveNotEqualLargeIntegers,
    /*      29 */ primitiveMultiplyLargeIntegers,
    /*      30 */ primitiveDivideLargeIntegers,
    /*      31 */ primitiveModLargeIntegers,
    /*      32 */ primitiveDivLargeIntegers,
    /*      33 */ primitiveQuoLargeIntegers,
    /*      34 */ primitiveBitAndLargeIntegers,
    /*      35 */ primitiveBitOrLargeIntegers,
    /*      36 */ primitiveBitXorLargeIntegers,
    /*      37 */ primitiveBitShiftLargeIntegers,
    /*      38 */ primitiveFloatAt,
    /*      39 */ primitiveFloatAtPut,
    /*      40 */ primitiveAsFloat,
    /*      41 */ primitiveFloatAdd,
    /*      42 */ primitiveFloatSubtract,
    /*      43 */ primitiveFloatLessThan,
    /*      44 */ primitiveFloatGreaterThan,
    /*      45 */ primitiveFloatLessOrEqual,
    /*      46 */ primitiveFloatGreaterOrEqual,
    /*      47 */ primitiveFloatEqual,
    /*      48 */ primitiveFloatNotEqual,
    /*      49 */ primitiveFloatMultiply,
    /*      50 */ primitiveFloatDivide,
    /*      51 */ primitiveTruncated,
    /*      52 */ primitiveFractionalPart,
    /*      53 */ primitiveExponent,
    /*      54 */ primitiveTimesTwoPower,
    /*      55 */ primitiveSquareRoot,
    /*      56 */ primitiveSine,
    /*      57 */ primitiveArctan,
    /*      58 */ primitiveLogN,
    /*      59 */ primitiveExp,
    /*      60 */ primitiveAt,
    /*      61 */ primitiveAtPut,
    /*      62 */ primitiveSize,
    /*      63 */ primitiveStringAt,
    /*      64 */ primitiveStringAtPut,
    /*   65-67 */ nullptr, nullptr, nullptr,
    /*      68 */ primitiveObjectAt,
    /*      69 */ primitiveObjectAtPut,
    /*      70 */ primitiveNew,
    /*      71 */ primitiveNewWithArg,
    /*      72 */ primitiveArrayBecomeOneWay,
    /*      73 */ primitiveInstVarAt,
    /*      74 */ primitiveInstVarAtPut,
    /*      75 */ primitiveIdentityHash,
    /*      76 */ primitiveStoreStackp,
    /*      77 */ primitiveSomeInstance,
    /*      78 */ primitiveNextInstance,
    /*      79 */ primitiveNewMethod,
    /*   80-82 */ nullptr, nullptr, nullptr,
    /*      83 */ primitivePerform,
    /*      84 */ primitivePerformWithArgs,
    /*      85 */ primitiveSignal,
    /*      86 */ primitiveWait,
    /*      87 */ primitiveResume,
    /*      88 */ primitiveSuspend,
    /*      89 */ primitiveFlushCache,
    /*      90 */ nullptr,  // primitiveMousePoint (input and window)
    /*      91 */ nullptr,  // primitiveTestDisplayDepth (input and window)
    /*      92 */ nullptr,  // primitiveSetDisplayMode (input and window)
    /*      93 */ nullptr,  // primitiveInputSemaphore (input and window)
    /*      94 */ nullptr,  // primitiveGetNextEvent (input and window)
    /*      95 */ nullptr,  // primitiveInputWord (input and window)
    /*      96 */ nullptr,
    /*      97 */ nullptr,  // primitiveSnapshot (system)
    /*      98 */ primitiveStoreImageSegment,
    /*      99 */ primitiveLoadImageSegment,
    /*     100 */ primitivePerformInSuperclass,
    /*     101 */ nullptr,  // primitiveBeCursor (display)
    /*     102 */ nullptr,  // primitiveBeDisplay (display)
    /*     103 */ nullptr,  // primitiveScanCharacters (display)
    /*     104 */ nullptr,
    /*     105 */ primitiveStringReplace,
    /*     106 */ nullptr,  // primitiveScreenSize (input and window)
    /*     107 */ nullptr,  // primitiveMouseButtons (input and window)
    /*     108 */ nullptr,  // primitiveKbdNext (input and window)
    /*     109 */ nullptr,  // primitiveKbdPeek (input and window)
    /*     110 */ primitiveIdentical,
    /*     111 */ primitiveClass,
    /*     112 */ nullptr,  // primitiveBytesLeft (system)
    /*     113 */ primitiveQuit,
    /*     114 */ nullptr,  // primitiveExitToDebugger (system)
    /*     115 */ primitiveChangeClass,
    /*     116 */ primitiveFlushCacheByMethod,
    /*     117 */ primitiveExternalCall,
    /*     118 */ primitiveDoPrimitiveWithArgs,
    /*     119 */ primitiveFlushCacheBySelector,
    /*     120 */ nullptr,  // primitiveCalloutToFFI (system)
    /*     121 */ nullptr,  // primitiveImageName (VM parameters and attributes)
    /*     122 */ nullptr,  // primitiveNoop (system)
    /*     123 */ nullptr,
    /*     124 */ primitiveLowSpaceSemaphore,
    /*     125 */ primitiveSignalAtBytesLeft,
    /*     126 */ nullptr,  // primitiveDeferDisplayUpdates (display)
    /*     127 */ nullptr,  // primitiveShowDisplayRect (display)
    /*     128 */ primitiveArrayBecome,
    /*     129 */ nullptr,  // primitiveSpecialObjectsOop (system)
    /*     130 */ primitiveFullGC,
    /*     131 */ primitiveIncrementalGC,
    /*     132 */ primitiveObjectPointsTo,
    /*     133 */ primitiveSetInterruptKey,
    /*     134 */ primitiveInterruptSemaphore,
    /*     135 */ primitiveMillisecondClock,
    /*     136 */ primitiveSignalAtMilliseconds,
    /*     137 */ primitiveSecondsClock,
    /*     138 */ primitiveSomeObject,
    /*     139 */ primitiveNextObject,
    /*     140 */ nullptr,  // primitiveBeep (system)
    /*     141 */ nullptr,  // primitiveClipboardText (input and window)
    /*     142 */ nullptr,  // primitiveVMPath (VM parameters and attributes)
    /*     143 */ primitiveShortAt,
    /*     144 */ primitiveShortAtPut,
    /*     145 */ primitiveConstantFill,
    /* 146-147 */ nullptr, nullptr,
    /*     148 */ primitiveClone,
    /*     149 */ nullptr,  // primitiveGetAttribute (VM parameters and attributes)
    /* 150-159 none */
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
    /*     160 */ primitiveAdoptInstance,
    /*     161 */ primitiveSetOrHasIdentityHash,
    /* 162-164 */ nullptr, nullptr, nullptr,
    /*     165 */ primitiveIntegerAt,
    /*     166 */ primitiveIntegerAtPut,
    /*     167 */ primitiveYield,
    /*     168 */ primitiveCopyObject,
    /*     169 */ primitiveNotIdentical,
    /*     170 */ primitiveAsCharacter,
    /*     171 */ primitiveImmediateAsInteger,
    /*     172 */ primitiveFetchNextMourner,
    /*     173 */ primitiveSlotAt,
    /*     174 */ primitiveSlotAtPut,
    /*     175 */ primitiveBehaviorHash,
    /*     176 */ primitiveMaxIdentityHash,
    /*     177 */ primitiveAllInstances,
    /*     178 */ primitiveAllObjects,
    /*     179 */ nullptr,
    /*     180 */ primitiveGrowMemoryByAtLeast,
    /*     181 */ primitiveSizeInBytesOfInstance,
    /*     182 */ primitiveSizeInBytes,
    /*     183 */ primitiveIsPinned,
    /*     184 */ primitivePin,
    /*     185 */ primitiveExitCriticalSection,
    /*     186 */ primitiveEnterCriticalSection,
    /*     187 */ primitiveTestAndSetOwnershipOfCriticalSection,
    /*     188 */ primitiveExecuteMethodArgsArray,
    /*     189 */ primitiveExecuteMethod,
    /* 190-194 */ nullptr, nullptr, nullptr, nullptr, nullptr,
    /*     195 */ primitiveFindNextUnwindContext,
    /*     196 */ primitiveTerminateTo,
    /*     197 */ primitiveFindHandlerContext,
    /* 198-199 */ nullptr, nullptr,
    /*     200 */ primitiveClosureCopyWithCopiedValues,
    /*     201 */ primitiveClosureValue,
    /*     202 */ primitiveClosureValue,
    /*     203 */ primitiveClosureValue,
    /*     204 */ primitiveClosureValue,
    /*     205 */ primitiveClosureValue,
    /*     206 */ primitiveClosureValueWithArgs,
    /*     207 */ primitiveFullClosureValue,
    /*     208 */ primitiveFullClosureValueWithArgs,
    /*     209 */ primitiveFullClosureValueNoContextSwitch,
    /*     210 */ primitiveContextAt,
    /*     211 */ primitiveContextAtPut,
    /*     212 */ primitiveContextSize,
    /*     213 */ primitiveContextXray,
    /*     214 */ primitiveVoidVMState,
    /*     215 */ primitiveVoidVMStateForMethod,
    /*     216 */ primitiveMethodXray,
    /*     217 */ nullptr,
    /*     218 */ primitiveDoNamedPrimitiveWithArgs,
    /* 219-220 */ nullptr, nullptr,
    /*     221 */ primitiveClosureValueNoContextSwitch,
    /*     222 */ primitiveClosureValueNoContextSwitch,
    /* 223-229 none */
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /*     230 */ nullptr,  // primitiveRelinquishProcessor (system)
    /*     231 */ nullptr,  // primitiveForceDisplayUpdate (display)
    /*     232 */ nullptr,  // primitiveFormPrint (display)
    /*     233 */ nullptr,  // primitiveSetFullScreen (input and window)
    /* 234-239 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /*     240 */ primitiveUTCMicrosecondClock,
    /*     241 */ primitiveLocalMicrosecondClock,
    /*     242 */ primitiveSignalAtUTCMicroseconds,
    /*     243 */ primitiveUpdateTimezone,
    /*     244 */ primitiveUtcAndTimezoneOffset,
    /* 245-246 */ nullptr, nullptr,
    /*     247 */ nullptr,  // primitiveSnapshotEmbedded (system)
    /*     248 */ nullptr,
    /*     249 */ primitiveArrayBecomeOneWayCopyHash,
    /*     250 */ nullptr,  // primitiveClearVMProfile (system)
    /*     251 */ nullptr,  // primitiveControlVMProfiling (system)
    /*     252 */ nullptr,  // primitiveVMProfileSamplesInto (system)
    /*     253 */ nullptr,  // primitiveCollectJexCodeConstituents (system)
    /*     254 */ nullptr,  // primitiveVMParameter (VM parameters and attributes)
    /*     255 */ nullptr,
    /* 256-519 quick primitives: the number itself */
    quick(256), quick(257), quick(258), quick(259), quick(260), quick(261), quick(262), quick(263),
    quick(264), quick(265), quick(266), quick(267), quick(268), quick(269), quick(270), quick(271),
    quick(272), quick(273), quick(274), quick(275), quick(276), quick(277), quick(278), quick(279),
    quick(280), quick(281), quick(282), quick(283), quick(284), quick(285), quick(286), quick(287),
    quick(288), quick(289), quick(290), quick(291), quick(292), quick(293), quick(294), quick(295),
    quick(296), quick(297), quick(298), quick(299), quick(300), quick(301), quick(302), quick(303),
    quick(304), quick(305), quick(306), quick(307), quick(308), quick(309), quick(310), quick(311),
    quick(312), quick(313), quick(314), quick(315), quick(316), quick(317), quick(318), quick(319),
    quick(320), quick(321), quick(322), quick(323), quick(324), quick(325), quick(326), quick(327),
    quick(328), quick(329), quick(330), quick(331), quick(332), quick(333), quick(334), quick(335),
    quick(336), quick(337), quick(338), quick(339), quick(340), quick(341), quick(342), quick(343),
    quick(344), quick(345), quick(346), quick(347), quick(348), quick(349), quick(350), quick(351),
    quick(352), quick(353), quick(354), quick(355), quick(356), quick(357), quick(358), quick(359),
    quick(360), quick(361), quick(362), quick(363), quick(364), quick(365), quick(366), quick(367),
    quick(368), quick(369), quick(370), quick(371), quick(372), quick(373), quick(374), quick(375),
    quick(376), quick(377), quick(378), quick(379), quick(380), quick(381), quick(382), quick(383),
    quick(384), quick(385), quick(386), quick(387), quick(388), quick(389), quick(390), quick(391),
    quick(392), quick(393), quick(394), quick(395), quick(396), quick(397), quick(398), quick(399),
    quick(400), quick(401), quick(402), quick(403), quick(404), quick(405), quick(406), quick(407),
    quick(408), quick(409), quick(410), quick(411), quick(412), quick(413), quick(414), quick(415),
    quick(416), quick(417), quick(418), quick(419), quick(420), quick(421), quick(422), quick(423),
    quick(424), quick(425), quick(426), quick(427), quick(428), quick(429), quick(430), quick(431),
    quick(432), quick(433), quick(434), quick(435), quick(436), quick(437), quick(438), quick(439),
    quick(440), quick(441), quick(442), quick(443), quick(444), quick(445), quick(446), quick(447),
    quick(448), quick(449), quick(450), quick(451), quick(452), quick(453), quick(454), quick(455),
    quick(456), quick(457), quick(458), quick(459), quick(460), quick(461), quick(462), quick(463),
    quick(464), quick(465), quick(466), quick(467), quick(468), quick(469), quick(470), quick(471),
    quick(472), quick(473), quick(474), quick(475), quick(476), quick(477), quick(478), quick(479),
    quick(480), quick(481), quick(482), quick(483), quick(484), quick(485), quick(486), quick(487),
    quick(488), quick(489), quick(490), quick(491), quick(492), quick(493), quick(494), quick(495),
    quick(496), quick(497), quick(498), quick(499), quick(500), quick(501), quick(502), quick(503),
    quick(504), quick(505), quick(506), quick(507), quick(508), quick(509), quick(510), quick(511),
    quick(512), quick(513), quick(514), quick(515), quick(516), quick(517), quick(518), quick(519),
    /* 520-569 none */
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
    /*     570 */ primitiveFlushExternalPrimitives,
    /*     571 */ primitiveUnloadModule,
    /*     572 */ primitiveListBuiltinModule,
    /*     573 */ primitiveListExternalModule,
    /* 574-576 */ nullptr, nullptr, nullptr,
};

extern "C" const signed char primitiveAccessorDepthTable[MaxPrimitiveIndex + 1] = {
    /*   0 */ -1, -1, -1,  0,  0,  0,  0,  0,  0,  0,  0, -1, -1,  0, -1, -1,
    /*  16 */  0,  0,  0, -1,  0,  0,  0, -1, -1, -1, -1, -1, -1,  0,  0,  0,
    /*  32 */  0,  0, -1, -1, -1,  0,  0,  0,  0, -1, -1, -1, -1, -1, -1, -1,
    /*  48 */ -1, -1, -1, -1, -1, -1,  0, -1, -1, -1, -1, -1,  0,  0,  0, -1,
    /*  64 */ -1, -1, -1, -1,  0,  0, -1, -1,  0,  1,  1,  0,  0,  0,  0,  0,
    /*  80 */ -1, -1, -1,  0, -1, -1,  0,  0,  1, -1, -1,  0,  0,  0,  0, -1,
    /*  96 */ -1, -1,  0,  0,  1,  1,  0,  2, -1,  1, -1, -1, -1, -1,  0,  0,
    /* 112 */ -1, -1, -1,  1,  0, -1,  1,  0, -1,  0, -1, -1,  0,  0,  0,  0,
    /* 128 */  0, -1, -1, -1,  1,  0,  0, -1,  0, -1, -1, -1, -1,  1, -1,  1,
    /* 144 */  0, -1, -1, -1,  0,  0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 160 */  0,  0, -1,  0,  0,  1,  1, -1,  1,  0,  0,  1, -1,  1,  1, -1,
    /* 176 */ -1, -1, -1, -1,  0, -1, -1,  0,  0,  0,  1,  1,  1,  0, -1, -1,
    /* 192 */ -1, -1, -1,  1,  2, -1, -1, -1, -1,  2,  2,  2,  2,  2,  2,  1,
    /* 208 */  1,  1,  1,  1,  1,  1, -1,  0, -1, -1,  3, -1, -1,  2,  2, -1,
    /* 224 */ -1, -1, -1, -1, -1, -1,  0, -1,  2,  0, -1, -1, -1, -1, -1, -1,
    /* 240 */ -1, -1,  0, -1,  0, -1, -1, -1, -1, -1, -1,  0,  0, -1,  0, -1,
    /* 256 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 272 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 288 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 304 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 320 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 336 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 352 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 368 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 384 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 400 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 416 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 432 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 448 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 464 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 480 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 496 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 512 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 528 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 544 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    /* 560 */ -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  0,  0,  0, -1, -1,
};

extern "C" PrimitiveFunction functionPointerForinClass(vlInt index, vlInt /*theClass*/) {
  return (index >= 0 && index <= MaxPrimitiveIndex) ? primitiveTable[index] : nullptr;
}

extern "C" vlInt accessorDepthForPrimitiveIndex(vlInt index) {
  return static_cast<unsigned char>(primitiveAccessorDepthTable[index]);
}
