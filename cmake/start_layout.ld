/* The code that runs when the library loads and at a start's first calls of
   other libraries (.init, .fini, .plt) goes before .text, beside the
   functions of cmake/start_order.txt, instead of after all the code: a start
   then touches the head of the code only. */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .plt : { *(.plt) }
} INSERT BEFORE .text;
